/*
 * Encrypts and decrypts short texts with RSA, using base64 keys held in process-wide storage.
 * Encrypt and Decrypt parse their key anew on each call: base64 to DER, DER to big-endian numbers,
 * numbers to an OpenSSL key through importKey, and that key to rsaCrypt. The DER readers share one
 * convention: an offset passed by reference moves past whatever was read. Public and private keys
 * have separate length readers with different checks and messages. Buffers of private key numbers
 * are overwritten before they are released.
 */
#include "social/RSAHelper.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>

namespace velmor {
namespace {

constexpr std::uint8_t TAG_INTEGER = 0x02;
constexpr std::uint8_t TAG_BIT_STRING = 0x03;
constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
constexpr std::uint8_t TAG_SEQUENCE = 0x30;
// The rsaEncryption object identifier with its NULL parameters.
constexpr int RSA_ALGORITHM_ID_SIZE = 13;
constexpr int MAX_LENGTH_BYTES = 4;
// A snippet starts this many bytes before the offset; SNIPPET_LENGTH counts from the offset
// itself.
constexpr int SNIPPET_BEFORE = 6;
constexpr int SNIPPET_LENGTH = 12;

const char *const PUBLIC_KEY_FORMAT = "Invalid public key format";

struct KeyStrings {
    std::string publicKey;
    std::string privateKey;
};

// One instance for the whole process, created on first use and without a lock of its own.
KeyStrings &keys() {
    static KeyStrings k;
    return k;
}

// OPENSSL_cleanse is used because a plain memset before release may be optimised away, and clear()
// alone leaves the characters in memory.
void cleanse(std::string &text) {
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void cleanse(Bytes &bytes) {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// Overwrites a buffer of key material when it leaves scope.
struct Wipe {
    // A reference, so the buffer must be declared before its Wipe; destruction in reverse order
    // then wipes it while it still exists.
    Bytes &bytes;
    ~Wipe() { cleanse(bytes); }
};

std::string cryptoError(const char *what) {
    // Takes the oldest queued error and drops the rest, so that a later failure does not report a
    // leftover from this one.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

struct BnFree {
    // Clears the number before freeing it, since the same deleter serves the private parts of a
    // key.
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Builds an RSA key object from named numbers; every intermediate object is released on return.
RSAKey importKey(const std::vector<std::pair<const char *, const Bytes *>> &numbers,
                 int selection) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
    if (!build)
        throw RSAException(cryptoError("Could not import the RSA key"));
    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param runs, so they
    // have to stay alive up to that call.
    std::vector<Bn> held;
    for (auto &[name, value] : numbers) {
        // Reads the bytes as an unsigned big-endian number, so a leading zero byte does not change
        // the value.
        Bn n(BN_bin2bn(value->data(), static_cast<int>(value->size()), nullptr));
        if (!n || !OSSL_PARAM_BLD_push_BN(build.get(), name, n.get())) {
            throw RSAException(cryptoError("Could not import the RSA key"));
        }
        held.push_back(std::move(n));
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
        throw RSAException(cryptoError("Could not import the RSA key"));
    }
    return RSAKey(key);
}

// Does no bounds check: callers must first make sure that offset and length lie within data.
Bytes slice(const Bytes &data, int offset, std::int64_t length) {
    return Bytes(data.begin() + offset, data.begin() + offset + length);
}

bool inside(const Bytes &data, std::int64_t offset) {
    return offset >= 0 && offset < static_cast<std::int64_t>(data.size());
}

// Also false when the offset is past the end, so callers can test a tag without checking the range
// first.
bool tagAt(const Bytes &data, int offset, std::uint8_t tag) {
    return inside(data, offset) && data[offset] == tag;
}

// Skips tag, length and content of one element. A negative length would move backwards.
void skipElement(const Bytes &data, int &offset, const char *error) {
    ++offset;
    std::int32_t length = RSAHelper::ReadLength(data, offset);
    if (length < 0)
        throw RSAException(error);
    // Added in 64 bits so a huge length cannot overflow, then capped at the end of the data. An
    // element that claims too much leaves the offset at the end, where the next tag test fails.
    std::int64_t next = static_cast<std::int64_t>(offset) + length;
    offset = static_cast<int>(std::min<std::int64_t>(next, data.size()));
}

void expectPublic(const Bytes &data, int &offset, std::uint8_t tag) {
    if (!tagAt(data, offset, tag))
        throw RSAException(PUBLIC_KEY_FORMAT);
    ++offset;
}

// Keeps a leading zero sign byte in the value, unlike ReadInteger; importKey is indifferent to it.
Bytes readPublicValue(const Bytes &data, int &offset) {
    expectPublic(data, offset, TAG_INTEGER);
    std::int32_t length = RSAHelper::ReadLengthPublic(data, offset);
    if (length < 0 || static_cast<std::int64_t>(offset) + length > std::int64_t(data.size())) {
        throw RSAException(PUBLIC_KEY_FORMAT);
    }
    // Safe to cut only after the check above, which compares in 64 bits.
    Bytes value = slice(data, offset, length);
    offset += length;
    return value;
}

std::string upperHex(std::uint8_t value) {
    // Two digits and the terminating NUL.
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", value);
    return buffer;
}

// One routine for both directions; encrypt selects the OpenSSL calls and the error text. The
// result is a string of raw bytes that may contain NULs.
std::string rsaCrypt(EVP_PKEY *key, const Bytes &input, bool encrypt) {
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const char *what = encrypt ? "RSA encryption failed" : "RSA decryption failed";
    if (!ctx)
        throw RSAException(cryptoError(what));
    int ready = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key encrypts at most 256 - 11 =
    // 245 bytes per call. Longer input ends in an exception, as nothing here splits it.
    if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        throw RSAException(cryptoError(what));
    }
    auto run = [&](unsigned char *out, size_t *outLength) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, outLength, input.data(), input.size())
                       : EVP_PKEY_decrypt(ctx.get(), out, outLength, input.data(), input.size());
    };
    // The first run has no output buffer and yields the largest size the result can have; the
    // second does the work.
    size_t length = 0;
    if (run(nullptr, &length) <= 0)
        throw RSAException(cryptoError(what));
    std::string output(length, '\0');
    if (run(reinterpret_cast<unsigned char *>(output.data()), &length) <= 0) {
        // A failed decryption may have left part of the plain text in the buffer.
        cleanse(output);
        throw RSAException(cryptoError(what));
    }
    // The second run sets the real length. Decrypted text is usually shorter than the size first
    // announced, and the surplus is cut off here.
    output.resize(length);
    return output;
}

} // namespace

void RSAKeyDeleter::operator()(EVP_PKEY *key) const {
    EVP_PKEY_free(key);
}

RSAPrivateNumbers::~RSAPrivateNumbers() {
    // The modulus and public exponent are left out because they are public.
    for (Bytes *part : {&privateExponent, &p, &q, &dp, &dq, &inverseQ})
        cleanse(*part);
}

// Stores the text unchecked; a malformed key shows up in the next Encrypt.
void RSAHelper::setPublicKey(std::string base64SubjectPublicKeyInfo) {
    keys().publicKey = std::move(base64SubjectPublicKeyInfo);
}

void RSAHelper::setPrivateKey(std::string base64PrivateKey) {
    // Overwrites the old key first, as the assignment alone would not erase its characters.
    cleanse(keys().privateKey);
    keys().privateKey = std::move(base64PrivateKey);
}

bool RSAHelper::hasPublicKey() {
    return !keys().publicKey.empty();
}
bool RSAHelper::hasPrivateKey() {
    return !keys().privateKey.empty();
}

// Without a public key the empty text decodes to no bytes, and the first tag check throws. The
// cipher bytes are returned as base64, the form Decrypt expects.
std::string RSAHelper::Encrypt(const std::string &plainText) {
    RSAKey key = CreateFromBase64PublicKey(keys().publicKey);
    Bytes input(plainText.begin(), plainText.end());
    std::string cipher = rsaCrypt(key.get(), input, true);
    return Base64Encode(Bytes(cipher.begin(), cipher.end()));
}

// Without a private key this throws std::invalid_argument from LoadPrivateKeyFromBase64, before
// the cipher text is decoded.
std::string RSAHelper::Decrypt(const std::string &cipherText) {
    RSAKey key = LoadPrivateKeyFromBase64(keys().privateKey);
    return rsaCrypt(key.get(), Base64Decode(cipherText), false);
}

// Walks down the nested elements of a SubjectPublicKeyInfo: outer sequence, algorithm, bit string,
// inner sequence, then modulus and exponent. The lengths of the enclosing elements are read just
// to move the offset; bounds are enforced on the two numbers themselves.
RSAPublicNumbers RSAHelper::ReadPublicKeyNumbers(const Bytes &der) {
    int offset = 0;
    expectPublic(der, offset, TAG_SEQUENCE);
    ReadLengthPublic(der, offset);
    expectPublic(der, offset, TAG_SEQUENCE);
    ReadLengthPublic(der, offset);
    // The algorithm identifier is taken as the fixed rsaEncryption form, whatever its length says.
    offset += RSA_ALGORITHM_ID_SIZE;
    expectPublic(der, offset, TAG_BIT_STRING);
    ReadLengthPublic(der, offset);
    ++offset; // count of unused bits
    expectPublic(der, offset, TAG_SEQUENCE);
    ReadLengthPublic(der, offset);
    RSAPublicNumbers numbers;
    numbers.modulus = readPublicValue(der, offset);
    numbers.exponent = readPublicValue(der, offset);
    return numbers;
}

RSAKey RSAHelper::CreateFromBase64PublicKey(const std::string &base64PublicKey) {
    RSAPublicNumbers numbers = ReadPublicKeyNumbers(Base64Decode(base64PublicKey));
    return importKey(
        {{OSSL_PKEY_PARAM_RSA_N, &numbers.modulus}, {OSSL_PKEY_PARAM_RSA_E, &numbers.exponent}},
        EVP_PKEY_PUBLIC_KEY);
}

// Below 0x80 the first byte is the length itself; otherwise its low 7 bits count the length bytes
// that follow. The bytes 82 01 0A give 0x010A, which is 266.
std::int32_t RSAHelper::ReadLengthPublic(const Bytes &data, int &offset) {
    if (!inside(data, offset))
        throw RSAException(PUBLIC_KEY_FORMAT);
    std::uint8_t first = data[offset++];
    if (first < 0x80)
        return first;
    int count = first & 0x7F;
    std::uint32_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (!inside(data, offset))
            throw RSAException(PUBLIC_KEY_FORMAT);
        length = (length << 8) | data[offset++];
    }
    // Four length bytes with the top bit set come back negative, which readPublicValue refuses.
    return static_cast<std::int32_t>(length);
}

RSAKey RSAHelper::LoadPrivateKeyFromBase64(const std::string &base64) {
    if (base64.empty()) {
        throw std::invalid_argument("Value cannot be null or empty. (Parameter 'base64')");
    }
    Bytes der = Base64Decode(base64);
    // Runs on return and on exceptions alike, after the returned key has been built.
    Wipe wipeDer{der};
    // Tries PKCS#8 first, whose octet string wraps a PKCS#1 key. When that fails, either in
    // unwrapping or in loading the inner key, the whole DER is read as PKCS#1, and an error from
    // that second attempt is the one the caller sees.
    try {
        Bytes inner = TryExtractPkcs1FromPkcs8(der);
        Wipe wipeInner{inner};
        return LoadPkcs1(inner);
    } catch (const std::exception &) {
        return LoadPkcs1(der);
    }
}

// Steps over the version and the algorithm sequence and returns a copy of the octet string's
// content. The algorithm itself is not examined.
Bytes RSAHelper::TryExtractPkcs1FromPkcs8(const Bytes &data) {
    if (!tagAt(data, 0, TAG_SEQUENCE))
        throw RSAException("Not a valid ASN.1 SEQUENCE (PKCS#8)");
    int offset = 1;
    ReadLength(data, offset);
    if (tagAt(data, offset, TAG_INTEGER))
        skipElement(data, offset, "Invalid lengths in PKCS#8");
    // This is where a bare PKCS#1 key is told apart: after its version comes the modulus, an
    // INTEGER rather than a SEQUENCE.
    if (!tagAt(data, offset, TAG_SEQUENCE)) {
        throw RSAException("Invalid PKCS#8, missing alg sequence");
    }
    skipElement(data, offset, "Invalid lengths in PKCS#8");
    if (!tagAt(data, offset, TAG_OCTET_STRING)) {
        throw RSAException("Invalid PKCS#8, missing privateKey OCTET STRING");
    }
    ++offset;
    std::int32_t length = ReadLength(data, offset);
    // Subtracting from the size instead of adding to the offset avoids overflow for large lengths.
    if (length < 0 || static_cast<std::int64_t>(data.size()) - offset < length) {
        throw RSAException("Invalid lengths in PKCS#8");
    }
    return slice(data, offset, length);
}

RSAPrivateNumbers RSAHelper::ReadPkcs1Numbers(const Bytes &der) {
    if (!tagAt(der, 0, TAG_SEQUENCE))
        throw RSAException("Invalid PKCS#1: no SEQUENCE");
    int offset = 1;
    ReadLength(der, offset);
    // The first INTEGER is the version, skipped without a look at its value. Leaving this out
    // would shift every number below by one.
    if (tagAt(der, offset, TAG_INTEGER))
        skipElement(der, offset, "Invalid integer length");
    RSAPrivateNumbers n;
    // Every byte after the modulus is secret: errors on this path give offsets only.
    constexpr bool SECRET = true;
    // The order of these reads is the order of the fields in a PKCS#1 key and must not change,
    // because each read starts where the previous one stopped.
    n.modulus = ReadInteger(der, offset, "Modulus", SECRET);
    n.publicExponent = ReadInteger(der, offset, "Public Exponent", SECRET);
    n.privateExponent = ReadInteger(der, offset, "Private Exponent", SECRET);
    n.p = ReadInteger(der, offset, "P", SECRET);
    n.q = ReadInteger(der, offset, "Q", SECRET);
    n.dp = ReadInteger(der, offset, "DP", SECRET);
    n.dq = ReadInteger(der, offset, "DQ", SECRET);
    n.inverseQ = ReadInteger(der, offset, "InverseQ", SECRET);
    return n;
}

RSAKey RSAHelper::LoadPkcs1(const Bytes &data) {
    // Has to stay alive through importKey, which receives pointers to its members; its destructor
    // then wipes the secret parts.
    RSAPrivateNumbers n = ReadPkcs1Numbers(data);
    return importKey({{OSSL_PKEY_PARAM_RSA_N, &n.modulus},
                      {OSSL_PKEY_PARAM_RSA_E, &n.publicExponent},
                      {OSSL_PKEY_PARAM_RSA_D, &n.privateExponent},
                      {OSSL_PKEY_PARAM_RSA_FACTOR1, &n.p},
                      {OSSL_PKEY_PARAM_RSA_FACTOR2, &n.q},
                      {OSSL_PKEY_PARAM_RSA_EXPONENT1, &n.dp},
                      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &n.dq},
                      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &n.inverseQ}},
                     EVP_PKEY_KEYPAIR);
}

// Decodes the same form as ReadLengthPublic, but accepts 1 to 4 length bytes only. A result with
// the top bit set is negative, and callers must test for that before using it.
std::int32_t RSAHelper::ReadLength(const Bytes &data, int &offset) {
    if (!inside(data, offset))
        throw RSAException("Invalid offset while reading length");
    std::uint8_t first = data[offset++];
    if (first < 0x80)
        return first;
    int count = first & 0x7F;
    if (count == 0 || count > MAX_LENGTH_BYTES)
        throw RSAException("Invalid length bytes");
    // Checked once for all length bytes, so the loop below can index without further tests.
    if (static_cast<std::int64_t>(data.size()) - offset < count) {
        throw RSAException("Invalid length (overflow)");
    }
    std::uint32_t length = 0;
    for (int i = 0; i < count; ++i)
        length = (length << 8) | data[offset++];
    return static_cast<std::int32_t>(length);
}

// Returns the content without its sign byte and moves the offset behind the element. nameForError
// is used in messages only.
Bytes RSAHelper::ReadInteger(const Bytes &data, int &offset, const std::string &nameForError,
                             bool secret) {
    // The secret case comes first so that the message below, which quotes bytes of the data, is
    // not built for a private key.
    if (!tagAt(data, offset, TAG_INTEGER) && secret) {
        throw RSAException("Expected INTEGER at offset " + std::to_string(offset) + " (" +
                           nameForError + ") of the private key");
    }
    if (!tagAt(data, offset, TAG_INTEGER)) {
        std::string found = inside(data, offset) ? "0x" + upperHex(data[offset]) : "end of data";
        throw RSAException("Expected INTEGER at offset " + std::to_string(offset) + " (" +
                           nameForError + "), but found " + found +
                           ". Nearby: " + GetHexSnippet(data, offset, SNIPPET_LENGTH));
    }
    ++offset;
    std::int32_t length = ReadLength(data, offset);
    if (length < 0)
        throw RSAException("Invalid integer length");
    if (length == 0)
        return {};
    // DER puts a zero byte before a positive number whose top bit is set: 00 C3 has length 2 and
    // yields the single byte C3. One such byte is removed at most.
    if (inside(data, offset) && data[offset] == 0x00) {
        ++offset;
        --length;
    }
    // Tested after the sign byte is gone, so that offset and length describe exactly the bytes to
    // copy.
    if (static_cast<std::int64_t>(data.size()) - offset < length) {
        throw RSAException("Invalid integer length");
    }
    Bytes value = slice(data, offset, length);
    offset += length;
    return value;
}

std::string RSAHelper::GetHexSnippet(const Bytes &data, int offset, int maxLen) {
    // Both ends are clamped to the data. With offset 10 and maxLen 12 the bytes 4 to 21 are shown,
    // if there are that many.
    std::int64_t start = std::max<std::int64_t>(0, std::int64_t(offset) - SNIPPET_BEFORE);
    std::int64_t end = std::min<std::int64_t>(data.size(), std::int64_t(offset) + maxLen);
    std::string text;
    for (std::int64_t i = start; i < end; ++i) {
        if (!text.empty())
            text += ' ';
        text += upperHex(data[i]);
    }
    return text;
}

Bytes RSAHelper::Base64Decode(const std::string &text) {
    // Key texts often have line breaks, so blanks, tabs and line ends are removed before the
    // length is judged.
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    }
    // Counts at most two trailing '=' characters. "TQ==" gives 2 and passes the check below, while
    // "T===" is refused because a third '=' stands before the counted padding.
    size_t padding = 0;
    while (padding < 2 && padding < compact.size() &&
           compact[compact.size() - 1 - padding] == '=') {
        ++padding;
    }
    // Padding only at the very end, whole quads only: EVP_DecodeBlock alone accepts more.
    if (compact.size() % 4 != 0 || compact.find('=') < compact.size() - padding) {
        throw RSAException("The input is not a valid Base-64 string");
    }
    Bytes out(compact.size() / 4 * 3);
    int written =
        compact.empty()
            ? 0
            : EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(compact.data()),
                              static_cast<int>(compact.size()));
    if (written < 0)
        throw RSAException("The input is not a valid Base-64 string");
    // EVP_DecodeBlock counts padding as decoded zero bytes. For "TQ==" it reports 3, and taking
    // off 2 leaves the one real byte.
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

std::string RSAHelper::Base64Encode(const Bytes &data) {
    // Room for the NUL that EVP_EncodeBlock appends: 256 bytes need 86 * 4 + 1 = 345, and the
    // resize to the returned 344 removes it.
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

} // namespace velmor
