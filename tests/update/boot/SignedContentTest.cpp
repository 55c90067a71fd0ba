// Signed content: with a provisioned content key the boot check takes the init configuration
// and the asset lists only with a valid detached signature, and installs nothing otherwise.
#include "BootFixture.h"

#include "update/ContentSignature.h"
#include "update/UpdateFiles.h"

#include <nlohmann/json.hpp>

namespace velmor::test {
namespace {

// Builds a signed release, spoils one part of what the server hands out, and checks that the boot
// either installs the release or stops at the expected tip without fetching a pack. Each case
// pairs such a change with its outcome. serveSigned() has to come first, because `spoil` works on
// the finished list file and the running configuration server, and boot() has to come after both.
// The flow tests use the same fixture for longer sequences, such as a retry after OK or a second
// boot over a cached list, and the last test checks keys and signatures on their own.
struct SignatureCase {
    const char *name;
    // Changes what the servers hand out after a good signed tree was built.
    std::function<void(const fs::path &list, devserver::ConfigServer &config)> spoil;
    const char *tip; // nullptr: the game starts
};

class SignedContentTest : public BootFixture, public ::testing::WithParamInterface<SignatureCase> {
protected:
    // Content 1.0.2 signed with a fresh key, served with a signed configuration; the device
    // has 1.0.1 and trusts the key.
    void serveSigned() {
        key = ContentSignature::generate();
        writeSource();
        writeFile(dir / "content.key", ContentSignature::privateKeyPem(key));
        pack::ContentOptions options;
        options.source = source.string();
        options.version = "1.0.2";
        options.out = content.string();
        options.signKey = (dir / "content.key").string();
        pack::buildContent(options);
        serve(configOptions("1.0.2"));
        // Has to follow serve(), since it signs the text that the running server holds.
        signConfig();
        useBuiltin("1.0.1");
        // Goes through the text form, so the game side gets a key made from the public half alone,
        // as it would from its settings.
        UpdateSettings::contentPublicKey =
            ContentSignature::parsePublicKey(ContentSignature::publicKeyText(key));
    }
    // Signs the exact text being served. Any later setText() drops the signature, even with the
    // same text, so a test that changes the text and wants it accepted must sign again.
    void signConfig() {
        auto *config = server->configServer();
        config->setSignature(ContentSignature::sign(key, config->text()));
    }
    fs::path list() const { return content / "server/config/asset_config1.0.2.json"; }

    ContentSignature::Key key;
};

TEST_P(SignedContentTest, InstallsOnlyWhatCarriesAValidSignature) {
    serveSigned();
    GetParam().spoil(list(), *server->configServer());
    boot();
    if (!GetParam().tip) {
        ASSERT_TRUE(runUntilStarted()) << console.str();
        EXPECT_EQ(requests(std::string(VerCheck::CONFIG_PATH) + ".sig"), 1);
        // The first start and the update each fetch the list, and each checks it.
        EXPECT_EQ(requests("/content/config/asset_config1.0.2.json.sig"), 2);
        // The signature is stored next to the list, byte for byte, so that a later start can check
        // the cached list again.
        EXPECT_EQ(readFile(packPath() + "asset_config1.0.2.json.sig"),
                  readFile(list().string() + ".sig"));
        EXPECT_EQ(readFile(packPath() + "base/extra/version.txt"), "1.0.2");
        return;
    }
    ASSERT_TRUE(runUntilTip(GetParam().tip)) << console.str();
    // Without a closing slash this covers both Android and Android32.
    EXPECT_EQ(requests("/content/Android"), 0) << "no pack fetched";
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt"));
    // The first start already refuses the list: not even the built-in version is recorded.
    EXPECT_FALSE(fs::exists(packPath() + "version.txt"));
    // Compares pointers, not text. It holds because the cases below use the same constant; a case
    // with its own copy of the words would skip this block.
    if (GetParam().tip == VerCheck::TIP_CONFIG_FAILED) {
        EXPECT_EQ(app->GameInfo, "") << "no field of an unsigned configuration is used";
        // The boot stops at the configuration and does not even ask for the list.
        EXPECT_EQ(requests("/content/config"), 0);
    }
    EXPECT_EQ(mainRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignedContentTest,
    ::testing::Values(
        SignatureCase{"valid", [](const fs::path &, devserver::ConfigServer &) {}, nullptr},
        SignatureCase{"configuration unsigned",
                      [](const fs::path &, devserver::ConfigServer &c) { c.setText(c.text()); },
                      VerCheck::TIP_CONFIG_FAILED},
        SignatureCase{"configuration changed after signing",
                      [](const fs::path &, devserver::ConfigServer &c) {
                          // Copied out first because setText() drops it. The old signature then
                          // stands beside a text that is one blank longer.
                          auto sig = *c.signature();
                          c.setText(c.text() + " ");
                          c.setSignature(sig);
                      },
                      VerCheck::TIP_CONFIG_FAILED},
        SignatureCase{"configuration signature one byte long",
                      [](const fs::path &, devserver::ConfigServer &c) {
                          // One byte appended to a good signature makes 65 instead of 64, so
                          // correct leading bytes are not enough.
                          c.setSignature(*c.signature() + "x");
                      },
                      VerCheck::TIP_CONFIG_FAILED},
        SignatureCase{
            "list unsigned",
            [](const fs::path &l, devserver::ConfigServer &) { fs::remove(l.string() + ".sig"); },
            VerCheck::TIP_LIST_FAILED},
        SignatureCase{"list signed by another key",
                      [](const fs::path &l, devserver::ConfigServer &) {
                          // A well-formed signature over the right text, so only the key can give
                          // it away.
                          writeFile(
                              l.string() + ".sig",
                              ContentSignature::sign(ContentSignature::generate(), readFile(l)));
                      },
                      VerCheck::TIP_LIST_FAILED},
        SignatureCase{"list changed after signing",
                      [](const fs::path &l, devserver::ConfigServer &) {
                          // Rewrites the list but leaves its .sig file as it was.
                          auto list = nlohmann::json::parse(readFile(l));
                          list[0]["ver"] = "9.9.9";
                          writeFile(l, list.dump());
                      },
                      VerCheck::TIP_LIST_FAILED}),
    [](const auto &info) {
        // GoogleTest allows only letters, digits and underscores here, so "list unsigned" becomes
        // list_unsigned. Names must still differ after that change.
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

using SignedContentFlowTest = SignedContentTest;

// Tests under this alias use TEST_F, so no parameter is set and GetParam() must not be called in
// them.
TEST_F(SignedContentFlowTest, AKeyRequiresADigestForEveryPackEvenInASignedList) {
    serveSigned();
    auto json = nlohmann::json::parse(readFile(list()));
    json[0].erase("sha256");
    writeFile(list(), json.dump());
    // Signed again after the change, so the signature is good and the missing digest is the only
    // reason to refuse. That is why the tip is TIP_LIST_BROKEN and not TIP_LIST_FAILED.
    writeFile(list().string() + ".sig", ContentSignature::sign(key, json.dump()));
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_LIST_BROKEN)) << console.str();
    EXPECT_EQ(requests("/content/Android"), 0);
}

TEST_F(SignedContentFlowTest, AMissingSignatureIsRetriedWithOkAndThenInstalls) {
    serveSigned();
    const std::string signature = readFile(list().string() + ".sig");
    fs::remove(list().string() + ".sig");
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_LIST_FAILED)) << console.str();
    // The condition is never met, so the loop just runs on for a while and an automatic retry
    // would get the time to show up in the log.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json.sig"), 1) << "no repeat unasked";
    writeFile(list().string() + ".sig", signature);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(readFile(packPath() + "base/game/version.txt"), "1.0.2");
}

TEST_F(SignedContentFlowTest, ACachedListWhoseSignatureNoLongerMatchesIsFetchedAgain) {
    serveSigned();
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    shutdown();
    // The second boot happens in the same process, so the loaded resources and the cached pack
    // versions are dropped by hand, as a real restart would do.
    ResourcesManager::DestroyAll();
    Hotupdate::localVersionMap.clear();
    // Someone with access to the device edits the cached list.
    const std::string cached = packPath() + "asset_config1.0.2.json";
    // An added line break leaves the JSON with the same meaning, so only the signature check can
    // notice the edit.
    writeFile(cached, UpdateFiles::readText(cached).value() + "\n");
    server->controls().clearLog();
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONTENT_BROKEN)) << console.str();
    EXPECT_TRUE(logged("has no valid signature"));
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    // The full log in order: each file is followed by its 64-byte signature. The configuration
    // appears once although the boot was stopped by a tip, so OK goes on from the list.
    EXPECT_EQ(server->controls().log(),
              (std::vector<std::string>{"GET /Plimo/config/init2_1.json 200 " +
                                            std::to_string(server->configServer()->text().size()),
                                        "GET /Plimo/config/init2_1.json.sig 200 64",
                                        "GET /content/config/asset_config1.0.2.json 200 " +
                                            std::to_string(fs::file_size(list())),
                                        "GET /content/config/asset_config1.0.2.json.sig 200 64"}))
        << "the list again, no pack";
    EXPECT_EQ(requests("/content/Android"), 0);
}

TEST(ContentSignatureTest, KeysAndSignaturesRoundTripAndBadInputIsRefused) {
    auto key = ContentSignature::generate();
    const std::string text = ContentSignature::publicKeyText(key);
    auto pub = ContentSignature::parsePublicKey(text);
    const std::string signature = ContentSignature::sign(key, "payload");
    EXPECT_EQ(signature.size(), ContentSignature::SIGNATURE_SIZE);
    EXPECT_TRUE(ContentSignature::verify(pub, "payload", signature));
    EXPECT_FALSE(ContentSignature::verify(pub, "payload ", signature));
    EXPECT_FALSE(ContentSignature::verify(pub, "payload", signature.substr(1)));
    EXPECT_FALSE(ContentSignature::verify(nullptr, "payload", signature));
    // In turn: empty, not base64, cut short, data after the key, another kind of key, and far too
    // long.
    const std::string bad[] = {"", "not base64!", text.substr(0, 20), text + "AAAA",
                               // a 2048-bit RSA key's SubjectPublicKeyInfo begins like this
                               "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA",
                               std::string(5000, 'A')};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.substr(0, 40));
        try {
            ContentSignature::parsePublicKey(b);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            // Every string contains the empty one, so for the empty input a character is searched
            // that the message is not expected to hold.
            EXPECT_EQ(std::string(e.what()).find(b.empty() ? "\x01" : b), std::string::npos)
                << "the message does not echo the key";
        }
    }
}

} // namespace
} // namespace velmor::test
