// Faults in what the client finds on disk or in its provisioning: a corrupt version file, a
// corrupt stored-settings file, an index that names one asset path twice, and malformed RSA
// keys. None may crash or wedge the client; each must fall back to a state that repairs
// itself (an update, defaults that a save replaces, the first record kept, a clear error).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/Debug.h"
#include "engine/Paths.h"
#include "engine/StoredSettings.h"
#include "res/ResourcesManager.h"
#include "social/RSAHelper.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "update/Hotupdate.h"
#include "update/Version.h"

namespace velmor::faults {
namespace {

namespace fs = std::filesystem;
using engine::LogType;
using test::readText;
using test::TempDir;
using test::writeText;

// The pack directory of this test program: the resource paths are computed once, on first use,
// from the persistent data path set here.
const fs::path &packDir() {
    // The steps in this lambda depend on their order: the folder is made, then set as the
    // persistent path, and only then is PACK_PATH() read. A test that reached the resource paths
    // before calling packDir() would fix them to another place. The folder is static, so the tests
    // share it and have to use different subfolders (corrupt0, byhand8, packA).
    static const fs::path dir = [] {
        static TempDir root;
        engine::Paths::setPersistentDataPath(root.str());
        return fs::path(ResourcesManager::PACK_PATH());
    }();
    return dir;
}

// Sends the engine's log into a vector while a test runs, so a test can count warnings or compare
// error texts. Each test gets its own empty folder and its own log.
class StoredStateFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback holds this, so TearDown has to replace it before the fixture is destroyed;
        // a later message would otherwise write into a dead vector.
        engine::Debug::setOutput(
            [this](LogType type, const std::string &text) { log.emplace_back(type, text); });
    }
    void TearDown() override { engine::Debug::setOutput({}); }

    int count(LogType type) const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto &line : log)
            n += line.first == type;
        return n;
    }

    TempDir dir;
    std::vector<std::pair<LogType, std::string>> log;
};

// Writes each text as a pack's version file and reads it back through GetLocalVersion. An
// unreadable file must give an object with all three numbers at -1, not a null pointer, and that
// object must ask for everything the server has.
TEST_F(StoredStateFaultTest, CorruptVersionFileReadsAsUnsetAndAsksForAnUpdate) {
    // The text of NUL bytes needs its explicit length, because a string built from the bare
    // literal would end at the first NUL and repeat the empty case.
    const std::string corrupt[] = {
        "",
        std::string("\0\0\0\0", 4),
        "1.2",            // cut short
        "1.2.",           // cut inside the last number
        "1.2.3.4",        // one number too many
        "1.2.x",          // not a number
        "4294967296.0.0", // does not fit
        "<html>502 Bad Gateway</html>",
    };
    const Version server("1.2.3");
    // Runs on through both loops, so every text gets a folder of its own: corrupt0 to corrupt7,
    // then byhand8 and byhand9. No round can meet a version file from an earlier one.
    int n = 0;
    for (const auto &text : corrupt) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Read the way the hot update reads a pack's local version.
        std::string base = "corrupt" + std::to_string(n++) + "/";
        writeText(packDir() / base / Hotupdate::VERSION_FILE, text);
        std::shared_ptr<Version> local = Hotupdate::GetLocalVersion(base);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->max_version(), -1);
        EXPECT_EQ(local->min_version(), -1);
        EXPECT_EQ(local->pack_version(), -1);
        // The unset numbers are -1 inside but print as zeros, so the text alone cannot tell an
        // unset version from a real 0.0.0.
        EXPECT_EQ(local->ToString(), "0.0.0");
        EXPECT_TRUE(local->ContainAll(server)) << "a version that cannot be read is fetched again";
    }
    // Files written by hand (blanks, a line end, a byte-order mark) still read.
    for (std::string text : {" 1.2.3\n", "\xef\xbb\xbf"
                                         "1.2.3"}) {
        // The byte-order mark and the digits above are two literals because the last hex escape
        // would otherwise take the digit 1 as part of its number.
        std::string base = "byhand" + std::to_string(n++) + "/";
        writeText(packDir() / base / Hotupdate::VERSION_FILE, text);
        std::shared_ptr<Version> local = Hotupdate::GetLocalVersion(base);
        ASSERT_NE(local, nullptr);
        // Local and server are both 1.2.3 here, so nothing is left to fetch. Had the blanks or the
        // mark spoiled the reading, the version would be unset and this would be true, as in the
        // loop above.
        EXPECT_FALSE(local->ContainAll(server)) << testing::PrintToString(text);
    }
}

// Takes each damaged text through a whole repair: load with one warning, read defaults, set
// values, save, and load again from the same path.
TEST_F(StoredStateFaultTest, CorruptSettingsReadAsDefaultsWithOneWarningAndASaveRepairsThem) {
    // The array is valid JSON but not an object with members, so it has to count as corrupt just
    // like the texts that do not parse.
    const std::string corrupt[] = {
        "",
        "{",
        R"({"music": 0.5, "sound": )",
        "not json at all",
        "[0.5, 0.25]",
        std::string("\0\x01\x02\xff", 4),
    };
    for (const auto &text : corrupt) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The warnings are counted per text, so those of the previous round have to go first.
        log.clear();
        std::string path = dir / "settings.json";
        writeText(path, text);
        {
            // The block ends this object before the file is opened again, so the values checked
            // after it come from the disk and not from memory.
            engine::StoredSettings settings(path);
            EXPECT_FALSE(settings.hasKey("music"));
            EXPECT_EQ(settings.getFloat("music", 1.0f), 1.0f) << "the default, not garbage";
            EXPECT_EQ(count(LogType::Warning), 1);
            // 0.25 is an exact binary fraction, so it survives the trip through text and can be
            // compared with plain equality.
            settings.setFloat("music", 0.25f);
            settings.setString("name", "player");
            EXPECT_TRUE(settings.save());
        }
        engine::StoredSettings reread(path);
        EXPECT_EQ(reread.getFloat("music"), 0.25f);
        EXPECT_EQ(reread.getString("name"), "player");
        // The count still includes the warning of the first load; staying at 1 means that neither
        // the save nor the second load added one.
        EXPECT_EQ(count(LogType::Warning), 1) << "the repaired file reads cleanly";
    }
    // Members of another kind are skipped; the rest of the file is kept.
    log.clear();
    writeText(dir / "mixed.json", R"({"music": "loud", "sound": 0.5, "list": [1]})");
    engine::StoredSettings mixed(dir / "mixed.json");
    // "music" holds a string, so asking for a number gives the default, while "sound" in the same
    // file keeps its 0.5.
    EXPECT_EQ(mixed.getFloat("music", 1.0f), 1.0f);
    EXPECT_EQ(mixed.getFloat("sound"), 0.5f);
}

// Saves a good file, makes a second save fail partway in a child process, and then checks from the
// parent that the file is byte for byte the same.
TEST_F(StoredStateFaultTest, FailedSettingsSaveKeepsThePreviousFileWhole) {
    std::string path = dir / "settings.json";
    {
        engine::StoredSettings settings(path);
        settings.setFloat("music", 0.75f);
        ASSERT_TRUE(settings.save());
    }
    std::string before = readText(path);
    // The disk fills up while the new file is written (a child process with a file-size limit).
    int status = test::runInChild([&] {
        // By default SIGXFSZ ends a process that writes past its file-size limit. Ignored, it lets
        // the write fail with an error instead, which save() can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit counts for the child process, so the test program itself can go on writing
        // files of any size.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        engine::Debug::setOutput([](LogType, const std::string &) {});
        engine::StoredSettings settings(path);
        settings.setFloat("music", 0.1f);
        // 65536 characters against a limit of 4096 bytes: the write has to break off. Without this
        // member the settings would fit and the save would succeed.
        settings.setString("big", std::string(64 * 1024, 'x'));
        // The exit code is turned round: 0 means that save() reported failure, which is the result
        // the parent expects.
        return settings.save() ? 1 : 0;
    });
    // Fails if a signal ended the child; the exit code would mean nothing then.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save reports the failure";
    EXPECT_EQ(readText(path), before) << "the old settings survive a failed save";
    engine::StoredSettings reread(path);
    EXPECT_EQ(reread.getFloat("music"), 0.75f);
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left";
}

// Writes one index string: its length as two bytes, high byte first, then its characters.
// "assets/x.txt" has 12, so it starts with 0x00 0x0c; 300 characters would give 0x01 0x2c. Two
// bytes hold lengths up to 65535.
void putText(std::vector<uint8_t> &out, const std::string &text) {
    out.push_back(uint8_t(text.size() >> 8));
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Writes a record count of four bytes, high byte first, and then three strings per record: name,
// asset path, bundle. Just the lowest count byte is filled in, so a list may hold at most 255
// records.
void writeIndex(const fs::path &file, const std::vector<std::array<std::string, 3>> &records) {
    std::vector<uint8_t> bytes{0, 0, 0, uint8_t(records.size())};
    for (const auto &record : records)
        for (const auto &text : record)
            putText(bytes, text);
    writeText(file, std::string(bytes.begin(), bytes.end()));
}

// Reads two indexes that both claim assets/x.txt. The duplicate sits between z and w in the second
// one, which shows what happens to the records on either side of it.
TEST_F(StoredStateFaultTest, DuplicateAssetPathKeepsTheFirstRecordAndStopsThatIndex) {
    writeIndex(packDir() / "packA" / ResourcesManager::INDEX_FILE_NAME,
               {{"x", "assets/x.txt", "bundleA"}, {"y", "assets/y.txt", "bundleA"}});
    writeIndex(packDir() / "packB" / ResourcesManager::INDEX_FILE_NAME,
               {{"z", "assets/z.txt", "bundleB"},
                {"x2", "assets/x.txt", "bundleB"},
                {"w", "assets/w.txt", "bundleB"}});
    // The order of these two calls decides which record of assets/x.txt is the first and so the
    // one that stays.
    ResourcesManager::ReadAssetConfig("packA");
    ResourcesManager::ReadAssetConfig("packB");

    std::vector<std::string> errors;
    for (const auto &[type, text] : log)
        if (type == LogType::Error)
            errors.push_back(text);
    // Comparing the whole list proves that there was one error and that its text is just the path,
    // with no follow-up errors for w.
    EXPECT_EQ(errors, std::vector<std::string>{"assets/x.txt"});
    AssetConfig *x = ResourcesManager::GetAssetConfig("assets/x.txt");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->PackPath, "bundleA") << "the record read first is not overwritten";
    EXPECT_EQ(x->Name, "x");
    ASSERT_NE(ResourcesManager::GetAssetConfig("assets/y.txt"), nullptr);
    ASSERT_NE(ResourcesManager::GetAssetConfig("assets/z.txt"), nullptr)
        << "records before the duplicate stay";
    EXPECT_EQ(ResourcesManager::GetAssetConfig("assets/w.txt"), nullptr)
        << "the rest of that index is not read";
    // The records are reached through static calls and outlive the fixture, so they are dropped
    // here before another test runs.
    ResourcesManager::DestroyAll();
}

// A real key pair, made for the test and never stored.
struct KeyPair {
    // Both are base64 of DER bytes: the public key as SubjectPublicKeyInfo, the private key as
    // PKCS#1.
    std::string publicKey, privateKey;
};

KeyPair makeKeys() {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    // Given a null pointer, the i2d functions allocate the buffer themselves and return its
    // length; the caller frees it with OPENSSL_free.
    unsigned char *der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    Bytes pub(der, der + n);
    OPENSSL_free(der);
    // Has to be null again: i2d_PrivateKey would otherwise write into the buffer that was just
    // freed.
    der = nullptr;
    n = i2d_PrivateKey(key, &der); // PKCS#1 RSAPrivateKey
    Bytes priv(der, der + n);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return {RSAHelper::Base64Encode(pub), RSAHelper::Base64Encode(priv)};
}

// Tries each broken pair in two ways, loaded directly and provisioned through the setters, and
// ends with a good pair to show that no earlier failure sticks.
TEST_F(StoredStateFaultTest, MalformedRsaKeysAreClearErrorsAndAGoodKeyStillWorks) {
    KeyPair good = makeKeys();
    Bytes pubDer = RSAHelper::Base64Decode(good.publicKey);
    Bytes privDer = RSAHelper::Base64Decode(good.privateKey);
    auto cut = [](const Bytes &der, std::size_t size) {
        return RSAHelper::Base64Encode(Bytes(der.begin(), der.begin() + static_cast<long>(size)));
    };
    // Takes the key by value, so the original stays whole for the next case. The bytes are
    // overwritten in place and the total size does not change.
    auto patched = [](Bytes der, std::size_t at, Bytes with) {
        std::copy(with.begin(), with.end(), der.begin() + static_cast<long>(at));
        return RSAHelper::Base64Encode(der);
    };
    struct Case {
        const char *what;
        std::string publicKey, privateKey;
    };
    // In the overflow case 0x84 announces four length bytes. The private key then starts 30 84 ff
    // ff ff 01, a length of 4294967041, more than a signed 32-bit integer holds. The last case
    // swaps two well-formed keys, so each is valid DER of the wrong kind.
    const Case cases[] = {
        {"not base64", "%%% not base64 %%%", "%%% not base64 %%%"},
        {"random bytes", RSAHelper::Base64Encode(Bytes(64, 0x5a)),
         RSAHelper::Base64Encode(Bytes(64, 0x5a))},
        {"cut after the first tag", cut(pubDer, 1), cut(privDer, 1)},
        {"cut in the middle", cut(pubDer, pubDer.size() / 2), cut(privDer, privDer.size() / 2)},
        {"one byte short", cut(pubDer, pubDer.size() - 1), cut(privDer, privDer.size() - 1)},
        {"length that overflows", patched(pubDer, 1, {0x84, 0xff, 0xff, 0xff}),
         patched(privDer, 1, {0x84, 0xff, 0xff, 0xff})},
        {"wrong outer tag", patched(pubDer, 0, {0x31}), patched(privDer, 0, {0x31})},
        {"the other key", good.privateKey, good.publicKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(RSAHelper::CreateFromBase64PublicKey(c.publicKey), RSAException);
        EXPECT_THROW(RSAHelper::LoadPrivateKeyFromBase64(c.privateKey), RSAException);
        // The setters take the text without complaint; the error comes when Encrypt or Decrypt
        // first needs the key.
        RSAHelper::setPublicKey(c.publicKey);
        RSAHelper::setPrivateKey(c.privateKey);
        try {
            RSAHelper::Encrypt("hello");
            ADD_FAILURE() << "encrypting with a malformed key must fail";
        } catch (const RSAException &e) {
            EXPECT_EQ(std::string(e.what()).find(c.publicKey), std::string::npos)
                << "the key text is not echoed";
        }
        // 256 bytes is the block size of a 2048-bit key, so the length of the data gives no reason
        // of its own to fail.
        EXPECT_THROW(RSAHelper::Decrypt(RSAHelper::Base64Encode(Bytes(256, 1))), RSAException);
    }
    EXPECT_THROW(RSAHelper::LoadPrivateKeyFromBase64(""), std::invalid_argument);
    // The good keys, provisioned after all that, work.
    RSAHelper::setPublicKey(good.publicKey);
    RSAHelper::setPrivateKey(good.privateKey);
    EXPECT_EQ(RSAHelper::Decrypt(RSAHelper::Encrypt("hello")), "hello");
    // The provisioned keys are static state, so this pair is taken out before another test runs.
    RSAHelper::setPublicKey("");
    RSAHelper::setPrivateKey("");
}

// Breaks one INTEGER tag at a time and compares the whole error text, so both the offset and the
// field's name have to be right.
TEST_F(StoredStateFaultTest, APrivateKeyErrorGivesOffsetsButNeverTheKeysBytes) {
    KeyPair good = makeKeys();
    const Bytes der = RSAHelper::Base64Decode(good.privateKey);
    // The offsets of the eight INTEGER tags of the PKCS#1 key, after the version.
    std::vector<int> tags;
    // Starts behind the outer tag. ReadLength moves the offset past the length bytes, and the
    // version is skipped by hand. With the header 30 82 and two length bytes, the version 02 01 00
    // lies at 4, and the first recorded tag at 4 + 2 + 1 = 7.
    int offset = 1;
    RSAHelper::ReadLength(der, offset);
    int version = offset;
    offset += 2 + der[version + 1];
    while (offset < static_cast<int>(der.size())) {
        tags.push_back(offset);
        RSAHelper::ReadInteger(der, offset);
    }
    // The loops below use one index for tags and names, so a different count must end the test
    // here.
    ASSERT_EQ(tags.size(), 8u);
    const char *names[] = {"Modulus", "Public Exponent", "Private Exponent", "P", "Q", "DP",
                           "DQ",      "InverseQ"};
    // Matches two upper-case hex bytes with a blank between, such as "0A 1F", the look of a byte
    // dump.
    const std::regex hexPair("[0-9A-F]{2} [0-9A-F]{2}");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(names[i]);
        Bytes bad = der;
        // Turns the tag from INTEGER (0x02) into OCTET STRING (0x04) and leaves length and value
        // alone, so nothing but the tag can be at fault.
        bad[tags[i]] = 0x04;
        // For the first tag this gives "Expected INTEGER at offset 7 (Modulus) of the private
        // key".
        std::string expected = "Expected INTEGER at offset " + std::to_string(tags[i]) + " (" +
                               names[i] + ") of the private key";
        std::string text;
        try {
            RSAHelper::LoadPrivateKeyFromBase64(RSAHelper::Base64Encode(bad));
            ADD_FAILURE() << "a key with a broken tag was read";
        } catch (const RSAException &e) {
            text = e.what();
        }
        EXPECT_EQ(text, expected);
        EXPECT_FALSE(std::regex_search(text, hexPair)) << "key bytes in the text: " << text;
        // Provisioned, the same key fails Decrypt with the same text.
        RSAHelper::setPrivateKey(RSAHelper::Base64Encode(bad));
        try {
            RSAHelper::Decrypt(RSAHelper::Base64Encode(Bytes(256, 1)));
            ADD_FAILURE() << "decrypting with a broken key must fail";
        } catch (const RSAException &e) {
            EXPECT_FALSE(std::regex_search(std::string(e.what()), hexPair)) << e.what();
        }
    }
    // The key cut right after the private exponent's tag ends the data inside it.
    Bytes cutShort(der.begin(), der.begin() + tags[3]);
    std::string text;
    try {
        RSAHelper::LoadPrivateKeyFromBase64(RSAHelper::Base64Encode(cutShort));
    } catch (const RSAException &e) {
        text = e.what();
    }
    // The cut falls at tags[3], the offset of P, so the private exponent is complete and not one
    // byte of P is left. The reader runs out of data just where it looks for the next tag, and
    // must report that offset instead of reading past the end.
    EXPECT_EQ(text,
              "Expected INTEGER at offset " + std::to_string(tags[3]) + " (P) of the private key");
    RSAHelper::setPrivateKey("");
}

} // namespace
} // namespace velmor::faults
