/*
 * Checks RSA encryption, decryption and the key loading beneath them, first with whole keys and
 * cipher texts and then with DER buffers of a few bytes. The key tests install a matching pair in
 * static state on RSAHelper, so a fixture sets both keys before a test and blanks them after it.
 * Results are compared with cipher texts from fixture files and with OpenSSL's own parser, so that
 * an error shared by Encrypt and Decrypt can't hide. The DER tests need no installed key: they
 * pass bytes and an offset to the readers, and look at the value, the final offset or the exact
 * error text.
 */
#include "social/RSAHelper.h"

#include "Fixtures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace velmor {
namespace {

using test::fixture;

class RSAHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        RSAHelper::setPublicKey(fixture("rsa4096-public-spki.b64"));
        RSAHelper::setPrivateKey(fixture("rsa4096-private-pkcs8.b64"));
    }
    void TearDown() override {
        RSAHelper::setPublicKey("");
        RSAHelper::setPrivateKey("");
    }
};

// Exceptions not derived from std::exception pass through. The fixed text for a normal return
// makes a missing throw show up as a plain text mismatch in the caller's EXPECT_EQ.
std::string errorOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Decrypts with OpenSSL's own key parser, independent of our DER readers.
std::string decryptWithLibrary(const std::string &base64Cipher) {
    Bytes der = RSAHelper::Base64Decode(fixture("rsa4096-private-pkcs8.b64"));
    // d2i_AutoPrivateKey moves the pointer it is given past the bytes it read, so it gets a copy
    // and der keeps owning the buffer.
    const unsigned char *p = der.data();
    EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(key, nullptr);
    if (!key)
        return {};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes cipher = RSAHelper::Base64Decode(base64Cipher);
    size_t length = 0;
    // With a null output this call only reports how much room is needed, 512 bytes for a 4096-bit
    // key. The second call writes the text and lowers length to its true size, which the resize
    // below then applies.
    EVP_PKEY_decrypt(ctx, nullptr, &length, cipher.data(), cipher.size());
    std::string out(length, '\0');
    int ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                              cipher.data(), cipher.size());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_EQ(ok, 1);
    out.resize(ok == 1 ? length : 0);
    return out;
}

TEST_F(RSAHelperTest, DecryptsCipherTextsMadeByTheCommandLine) {
    EXPECT_EQ(RSAHelper::Decrypt(fixture("cipher-hello.b64")), "hello velmor");
    EXPECT_EQ(RSAHelper::Decrypt(fixture("cipher-appinfo.b64")),
              R"({"appid":"wx-test-app","appSecret":"s3cr3t-test"})");
}

TEST_F(RSAHelperTest, PkcsOneKeyLoadsThroughTheFallback) {
    RSAHelper::setPrivateKey(fixture("rsa4096-private-pkcs1.b64"));
    Bytes der = RSAHelper::Base64Decode(fixture("rsa4096-private-pkcs1.b64"));
    // After the version, a PKCS#1 key continues with the modulus INTEGER where PKCS#8 has the
    // algorithm SEQUENCE. This error is therefore the expected first half of loading such a key,
    // and the Decrypt below shows that loading carries on past it.
    EXPECT_EQ(errorOf([&] { RSAHelper::TryExtractPkcs1FromPkcs8(der); }),
              "Invalid PKCS#8, missing alg sequence");
    EXPECT_EQ(RSAHelper::Decrypt(fixture("cipher-hello.b64")), "hello velmor");
}

TEST_F(RSAHelperTest, EncryptsSoTheLibraryDecryptsAndRoundTrips) {
    std::string cipher = RSAHelper::Encrypt("牌局 ok");
    // A 4096-bit key gives 512 cipher bytes. Base64 turns each started group of 3 bytes into 4
    // characters: 512 / 3 rounds up to 171 groups, and 171 * 4 = 684.
    EXPECT_EQ(cipher.size(), 684u);
    EXPECT_EQ(decryptWithLibrary(cipher), "牌局 ok");
    EXPECT_EQ(RSAHelper::Decrypt(cipher), "牌局 ok");
    // Random padding: the same text never gives the same cipher text twice.
    EXPECT_NE(RSAHelper::Encrypt("牌局 ok"), cipher);
}

TEST_F(RSAHelperTest, EmptyTextRoundTrips) {
    std::string cipher = RSAHelper::Encrypt("");
    // The size is that of the key's block, whatever the length of the text, so even no text at all
    // fills 684 characters.
    EXPECT_EQ(cipher.size(), 684u);
    EXPECT_EQ(RSAHelper::Decrypt(cipher), "");
}

// PKCS#1 v1.5 padding takes at least 11 bytes of the block, which leaves 512 - 11 = 501 for the
// text. One byte more has to throw instead of being cut or split.
TEST_F(RSAHelperTest, PaddingLimitIs501BytesForA4096BitKey) {
    std::string longest(501, 'a');
    EXPECT_EQ(RSAHelper::Decrypt(RSAHelper::Encrypt(longest)), longest);
    EXPECT_THROW(RSAHelper::Encrypt(std::string(502, 'a')), RSAException);
}

TEST_F(RSAHelperTest, WrongKeyOrDamagedInputFails) {
    std::string cipher = fixture("cipher-hello.b64");
    RSAHelper::setPrivateKey(fixture("rsa2048-other-private-pkcs8.b64"));
    EXPECT_THROW(RSAHelper::Decrypt(cipher), RSAException);
    // The matching key goes back in so that the next two failures come from the damaged input and
    // not from the wrong key.
    RSAHelper::setPrivateKey(fixture("rsa4096-private-pkcs8.b64"));
    EXPECT_THROW(RSAHelper::Decrypt("not base64!"), RSAException);
    // 512 bytes is the right cipher length for this key, so a mere size check would let this input
    // through and the decryption itself has to reject it.
    EXPECT_THROW(RSAHelper::Decrypt(RSAHelper::Base64Encode(Bytes(512, 0x11))), RSAException);
}

TEST_F(RSAHelperTest, MissingKeysFailWithoutCrashing) {
    RSAHelper::setPublicKey("");
    RSAHelper::setPrivateKey("");
    EXPECT_EQ(errorOf([] { RSAHelper::Encrypt("x"); }), "Invalid public key format");
    // "AAAA" is well-formed base64, so the complaint is about the blank private key. The setters
    // accept a blank key, and the failure appears only when the key is used.
    EXPECT_EQ(errorOf([] { RSAHelper::Decrypt("AAAA"); }),
              "Value cannot be null or empty. (Parameter 'base64')");
    EXPECT_THROW(RSAHelper::LoadPrivateKeyFromBase64(""), std::invalid_argument);
}

TEST_F(RSAHelperTest, PublicKeyNumbersAreTakenAsTheyStand) {
    Bytes der = RSAHelper::Base64Decode(fixture("rsa4096-public-spki.b64"));
    RSAPublicNumbers numbers = RSAHelper::ReadPublicKeyNumbers(der);
    // The modulus INTEGER keeps its leading zero byte on the public path.
    ASSERT_EQ(numbers.modulus.size(), 513u);
    EXPECT_EQ(numbers.modulus[0], 0x00);
    // The exponent is 65537 as big-endian bytes. DER puts a zero before a modulus whose top bit is
    // set, to keep the INTEGER positive, hence 512 + 1 bytes above.
    EXPECT_EQ(numbers.exponent, (Bytes{0x01, 0x00, 0x01}));
}

// Wraps a tiny RSA key in a public key structure around the given algorithm content. Lengths are
// recomputed from the parts, so a changed algorithm still gives consistent DER. They are written
// as single bytes, which is valid DER only while each content stays below 128 bytes.
Bytes spkiWithAlgorithm(Bytes algorithmContent) {
    // Modulus 5 and exponent 65537: the two INTEGER elements take 3 + 5 = 8 bytes, the 0x08 of the
    // header.
    Bytes rsaKey = {0x30, 0x08, 0x02, 0x01, 0x05, 0x02, 0x03, 0x01, 0x00, 0x01};
    // The extra one in the length is for the unused-bits byte, 0x00, that starts a BIT STRING's
    // content: 10 key bytes give 11.
    Bytes bitString = {0x03, static_cast<std::uint8_t>(rsaKey.size() + 1), 0x00};
    bitString.insert(bitString.end(), rsaKey.begin(), rsaKey.end());
    Bytes algorithm = {0x30, static_cast<std::uint8_t>(algorithmContent.size())};
    algorithm.insert(algorithm.end(), algorithmContent.begin(), algorithmContent.end());
    Bytes body = algorithm;
    body.insert(body.end(), bitString.begin(), bitString.end());
    Bytes der = {0x30, static_cast<std::uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

TEST(RSAHelperDer, PublicKeyWalkExpectsTheFixedAlgorithmIdentifier) {
    Bytes rsaAlgorithm = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                          0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    RSAPublicNumbers numbers = RSAHelper::ReadPublicKeyNumbers(spkiWithAlgorithm(rsaAlgorithm));
    EXPECT_EQ(numbers.modulus, Bytes{0x05});
    EXPECT_EQ(numbers.exponent, (Bytes{0x01, 0x00, 0x01}));

    // The full content is 13 bytes, an 11-byte object identifier element and a two-byte NULL.
    // Dropping the NULL leaves 11 and one added byte makes 14, and both must be refused although
    // their outer lengths are right.
    Bytes withoutNull(rsaAlgorithm.begin(), rsaAlgorithm.end() - 2);
    Bytes shortLong = rsaAlgorithm;
    shortLong.push_back(0x00);
    struct Case {
        const char *name;
        Bytes der;
    } cases[] = {
        {"algorithm of 11 bytes", spkiWithAlgorithm(withoutNull)},
        {"algorithm of 14 bytes", spkiWithAlgorithm(shortLong)},
        {"empty", {}},
        {"not a sequence", {0x31, 0x00}},
        {"cut after the outer length", {0x30, 0x82, 0x01}},
        {"length runs past the end",
         [&] {
             Bytes der = spkiWithAlgorithm(rsaAlgorithm);
             // The buffer ends with 02 03 01 00 01, so the fourth byte from the end is the
             // exponent's length. It now claims 127 bytes where 3 remain.
             der[der.size() - 4] = 0x7F;
             return der;
         }()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { RSAHelper::ReadPublicKeyNumbers(c.der); }),
                  "Invalid public key format");
    }
    // "MAA=" decodes to 30 00, a well-formed but empty SEQUENCE, so the walk fails at the first
    // element inside it.
    EXPECT_EQ(errorOf([] { RSAHelper::CreateFromBase64PublicKey("MAA="); }),
              "Invalid public key format");
}

// The low seven bits of the first byte tell how many length bytes follow, and these are shifted
// into 32 bits. With five of them the first, 0xAA, is shifted out; FF FF FF FE comes out as -2.
// The offset ends just after the last length byte.
TEST(RSAHelperDer, LenientPublicLengthReader) {
    struct Case {
        const char *name;
        Bytes data;
        std::int32_t length;
        int end;
    } cases[] = {
        {"short form", {0x7F}, 0x7F, 1},
        {"zero count", {0x80}, 0, 1},
        {"two bytes", {0x82, 0x01, 0x02}, 0x0102, 3},
        {"five bytes keep the low four", {0x85, 0xAA, 0x01, 0x02, 0x03, 0x04}, 0x01020304, 6},
        {"top bit gives a negative value", {0x84, 0xFF, 0xFF, 0xFF, 0xFE}, -2, 5},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int offset = 0;
        EXPECT_EQ(RSAHelper::ReadLengthPublic(c.data, offset), c.length);
        EXPECT_EQ(offset, c.end);
    }
    int offset = 0;
    // Leniency stops at the end of the buffer: 0x83 announces three bytes and only one follows.
    EXPECT_THROW(RSAHelper::ReadLengthPublic(Bytes{0x83, 0x01}, offset), RSAException);
}

// Unlike the public reader, this one accepts only one to four length bytes and checks the offset
// it is handed. The value can still be negative, as 80 00 00 00 shows, so callers have to test the
// result before they move by it.
TEST(RSAHelperDer, CheckedLengthReader) {
    struct Case {
        const char *name;
        Bytes data;
        int offset;
        std::string error;
        std::int32_t length;
        int end;
    } cases[] = {
        {"short form", {0x05}, 0, "", 5, 1},
        {"long form", {0x00, 0x82, 0x09, 0x42}, 1, "", 0x0942, 4},
        {"four bytes with the top bit", {0x84, 0x80, 0x00, 0x00, 0x00}, 0, "", INT32_MIN, 5},
        {"offset at the end", {0x05}, 1, "Invalid offset while reading length", 0, 0},
        {"negative offset", {0x05}, -1, "Invalid offset while reading length", 0, 0},
        {"zero count", {0x80}, 0, "Invalid length bytes", 0, 0},
        {"five length bytes", {0x85, 0, 0, 0, 0, 1}, 0, "Invalid length bytes", 0, 0},
        {"count past the end", {0x83, 0x01, 0x02}, 0, "Invalid length (overflow)", 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int offset = c.offset;
        // An empty error text marks a case that must succeed. In the other cases length and end
        // are fillers that nothing compares.
        if (c.error.empty()) {
            EXPECT_EQ(RSAHelper::ReadLength(c.data, offset), c.length);
            EXPECT_EQ(offset, c.end);
        } else {
            EXPECT_EQ(errorOf([&] { RSAHelper::ReadLength(c.data, offset); }), c.error);
        }
    }
}

// The offset moves past tag, length and full content even when a leading zero is left out of the
// value: 02 03 00 80 01 yields the two bytes 80 01 but ends at 5.
TEST(RSAHelperDer, IntegerReader) {
    struct Case {
        const char *name;
        Bytes data;
        Bytes value;
        int end;
    } cases[] = {
        {"plain", {0x02, 0x02, 0x12, 0x34}, {0x12, 0x34}, 4},
        {"one leading zero dropped", {0x02, 0x03, 0x00, 0x80, 0x01}, {0x80, 0x01}, 5},
        {"only the first of two zeros dropped", {0x02, 0x03, 0x00, 0x00, 0x07}, {0x00, 0x07}, 5},
        {"empty", {0x02, 0x00}, {}, 2},
        {"a lone zero", {0x02, 0x01, 0x00}, {}, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int offset = 0;
        EXPECT_EQ(RSAHelper::ReadInteger(c.data, offset, "X"), c.value);
        EXPECT_EQ(offset, c.end);
    }
    int offset = 0;
    EXPECT_EQ(errorOf([&] {
                  RSAHelper::ReadInteger({0x02, 0x05, 0x01}, offset);
              }),
              "Invalid integer length");
    offset = 0;
    EXPECT_EQ(errorOf([&] {
                  // The length 0x80000000 arrives from ReadLength as a negative number, and must
                  // give the same error as a length that is too large.
                  RSAHelper::ReadInteger({0x02, 0x84, 0x80, 0, 0, 0}, offset);
              }),
              "Invalid integer length");
    offset = 1;
    EXPECT_EQ(errorOf([&] {
                  // Offset 1 holds 0x04, which is not an INTEGER tag. No label is passed, hence
                  // the empty parentheses in the message, and the snippet covers the whole short
                  // buffer.
                  RSAHelper::ReadInteger({0x30, 0x04, 0xAB}, offset);
              }),
              "Expected INTEGER at offset 1 (), but found 0x04. Nearby: 30 04 AB");
}

TEST(RSAHelperDer, HexSnippet) {
    Bytes data;
    for (int i = 0; i < 30; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 11));
    // The window starts six bytes before the offset and runs for the given count from it, cut at
    // both ends of the data. Offset 10 with count 4 covers indexes 4 to 13, and index 4 holds 4 *
    // 11 = 0x2C.
    EXPECT_EQ(RSAHelper::GetHexSnippet(data, 10, 4), "2C 37 42 4D 58 63 6E 79 84 8F");
    EXPECT_EQ(RSAHelper::GetHexSnippet(data, 2, 3), "00 0B 16 21 2C");
    EXPECT_EQ(RSAHelper::GetHexSnippet(data, 28, 12), "F2 FD 08 13 1E 29 34 3F");
    EXPECT_EQ(RSAHelper::GetHexSnippet({}, 0, 12), "");
}

TEST(RSAHelperDer, UnexpectedTagWherePIsExpectedNamesP) {
    Bytes der = RSAHelper::Base64Decode(fixture("rsa4096-private-pkcs1.b64"));
    // Walk to P: version, then modulus, public exponent and private exponent.
    int offset = 1;
    RSAHelper::ReadLength(der, offset);
    int version = offset;
    ++offset;
    // ReadLength moves offset past the length bytes and returns the content size. Since C++17 the
    // right side of += is evaluated first, so the size is added to the moved offset and lands on
    // the modulus.
    offset += RSAHelper::ReadLength(der, offset);
    RSAHelper::ReadInteger(der, offset);
    RSAHelper::ReadInteger(der, offset);
    RSAHelper::ReadInteger(der, offset);
    ASSERT_GT(offset, version);
    int p = offset;
    der[p] = 0x04;
    // The offset only: the bytes around P are the private exponent and P itself.
    std::string expected =
        "Expected INTEGER at offset " + std::to_string(p) + " (P) of the private key";
    EXPECT_EQ(errorOf([&] { RSAHelper::LoadPkcs1(der); }), expected);
    // Through the base64 entry the PKCS#8 attempt fails first and the PKCS#1 error reaches us.
    EXPECT_EQ(errorOf([&] { RSAHelper::LoadPrivateKeyFromBase64(RSAHelper::Base64Encode(der)); }),
              expected);
    std::string snippet = RSAHelper::GetHexSnippet(der, p, 12);
    // Six bytes before P and twelve from it make 18, at two digits each with a space between
    // neighbours.
    EXPECT_EQ(snippet.size(), 18u * 3 - 1);
    // Eight characters are the first three bytes of the snippet, so the message may not hold even
    // the start of the key material.
    EXPECT_EQ(errorOf([&] { RSAHelper::LoadPkcs1(der); }).find(snippet.substr(0, 8)),
              std::string::npos);
}

TEST(RSAHelperDer, Pkcs8Errors) {
    Bytes good = RSAHelper::Base64Decode(fixture("rsa4096-private-pkcs8.b64"));
    // Both private key files hold the same key, so the unwrapped content must equal the PKCS#1
    // file byte for byte.
    Bytes inner = RSAHelper::TryExtractPkcs1FromPkcs8(good);
    EXPECT_EQ(inner, RSAHelper::Base64Decode(fixture("rsa4096-private-pkcs1.b64")));

    // The last two length cases differ in kind: an OCTET STRING claims 5 bytes where 1 is left,
    // and a version length of FF FF FF F0 reads as -16, which would move the offset backwards if
    // it were added.
    struct Case {
        const char *name;
        Bytes data;
        std::string error;
    } cases[] = {
        {"empty", {}, "Not a valid ASN.1 SEQUENCE (PKCS#8)"},
        {"not a sequence", {0x04, 0x00}, "Not a valid ASN.1 SEQUENCE (PKCS#8)"},
        {"no algorithm",
         {0x30, 0x03, 0x02, 0x01, 0x00, 0x04, 0x00},
         "Invalid PKCS#8, missing alg sequence"},
        {"no octet string",
         {0x30, 0x05, 0x02, 0x01, 0x00, 0x30, 0x00, 0x02, 0x00},
         "Invalid PKCS#8, missing privateKey OCTET STRING"},
        {"octet string too short",
         {0x30, 0x06, 0x02, 0x01, 0x00, 0x30, 0x00, 0x04, 0x05, 0x01},
         "Invalid lengths in PKCS#8"},
        {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1}, "Invalid length bytes"},
        {"negative skip",
         {0x30, 0x08, 0x02, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x30, 0x00},
         "Invalid lengths in PKCS#8"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { RSAHelper::TryExtractPkcs1FromPkcs8(c.data); }), c.error);
    }
    // The version INTEGER is optional.
    EXPECT_EQ(RSAHelper::TryExtractPkcs1FromPkcs8({0x30, 0x05, 0x30, 0x00, 0x04, 0x01, 0xAA}),
              Bytes{0xAA});
}

// Running out of data is reported like a wrong tag, with the offset where the field should start.
// The five bytes 30 03 02 01 00 are used up by the version, so the modulus is missed at offset 5.
TEST(RSAHelperDer, Pkcs1Errors) {
    struct Case {
        const char *name;
        Bytes data;
        std::string error;
    } cases[] = {
        {"empty", {}, "Invalid PKCS#1: no SEQUENCE"},
        {"not a sequence", {0x31, 0x00}, "Invalid PKCS#1: no SEQUENCE"},
        {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1}, "Invalid length bytes"},
        {"cut after the version",
         {0x30, 0x03, 0x02, 0x01, 0x00},
         "Expected INTEGER at offset 5 (Modulus) of the private key"},
        {"octet string as exponent",
         {0x30, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x09, 0x04},
         "Expected INTEGER at offset 8 (Public Exponent) of the private key"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { RSAHelper::LoadPkcs1(c.data); }), c.error);
    }
}

TEST(RSAHelperBase64, StrictDecodeAndEncode) {
    EXPECT_EQ(RSAHelper::Base64Encode({}), "");
    EXPECT_EQ(RSAHelper::Base64Encode({'a'}), "YQ==");
    EXPECT_EQ(RSAHelper::Base64Decode("YQ=="), Bytes{'a'});
    EXPECT_EQ(RSAHelper::Base64Decode("YWI=\n"), (Bytes{'a', 'b'}));
    EXPECT_EQ(RSAHelper::Base64Decode("YWJj"), (Bytes{'a', 'b', 'c'}));
    // These cover a length that is no multiple of four, padding that begins too early, data after
    // padding and a character outside the alphabet. Only the trailing newline above is tolerated.
    for (const char *bad : {"YQ=", "Y===", "YQ==YQ==", "Y!==", "YWJ"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(RSAHelper::Base64Decode(bad), RSAException);
    }
}

} // namespace
} // namespace velmor
