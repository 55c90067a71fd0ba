/*
 * Checks how applySocialSettings carries entries of a JSON value into the static state of
 * RSAHelper and WXData. Entries that are present replace the current values, absent ones leave
 * them alone, and one entry of the wrong type makes the whole call throw with nothing applied.
 * Because that state outlives a test, the fixture resets it after each one.
 */
#include "social/SocialSettings.h"

#include "Fixtures.h"
#include "social/RSAHelper.h"
#include "social/WXData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmor {
namespace {

class SocialSettingsTest : public ::testing::Test {
protected:
    // Without this a private key set by one test would still be there in the next, and the checks
    // that none is present would fail.
    void TearDown() override {
        RSAHelper::setPublicKey("");
        RSAHelper::setPrivateKey("");
        WXData::Reset();
    }
};

TEST_F(SocialSettingsTest, KeysAndApiBaseComeFromTheSettings) {
    applySocialSettings({{"rsa_public_key", test::fixture("rsa4096-public-spki.b64")},
                         {"rsa_private_key", test::fixture("rsa4096-private-pkcs8.b64")},
                         {"signin_api_base", "https://signin.example.test/"},
                         {"proxy_start_key", "unrelated"}});
    // The round trip succeeds only if both entries arrived and belong to the same pair.
    EXPECT_EQ(RSAHelper::Decrypt(RSAHelper::Encrypt("round trip")), "round trip");
    // The slash at the end of the configured base is dropped.
    EXPECT_EQ(WXData::ApiBase(), "https://signin.example.test");
}

TEST_F(SocialSettingsTest, AbsentEntriesKeepTheCurrentValues) {
    RSAHelper::setPublicKey(test::fixture("rsa4096-public-spki.b64"));
    WXData::SetApiBase("https://kept.example.test");
    applySocialSettings({{"proxy_start_key", "unrelated"}});
    // A JSON value that is not an object counts as having no entries, not as an error.
    applySocialSettings(nlohmann::json::array());
    EXPECT_TRUE(RSAHelper::hasPublicKey());
    EXPECT_FALSE(RSAHelper::hasPrivateKey());
    EXPECT_EQ(WXData::ApiBase(), "https://kept.example.test");
}

TEST_F(SocialSettingsTest, EntriesOfTheWrongShapeAreRefusedAndChangeNothing) {
    const std::string privateKey = test::fixture("rsa4096-private-pkcs8.b64");
    struct Case {
        const char *name;
        nlohmann::json settings;
        const char *error;
    };
    // The last row holds a valid private key next to a bad base. Storing each value as soon as it
    // is read could leave that key behind after the throw.
    const Case cases[] = {
        {"private key as a number", {{"rsa_private_key", 5}}, "\"rsa_private_key\" must be a text"},
        {"private key as an object",
         {{"rsa_private_key", {{"key", privateKey}}}},
         "\"rsa_private_key\" must be a text"},
        {"public key as a list", {{"rsa_public_key", {1, 2}}}, "\"rsa_public_key\" must be a text"},
        {"api base as null", {{"signin_api_base", nullptr}}, "\"signin_api_base\" must be a text"},
        {"good key beside a bad base",
         {{"rsa_private_key", privateKey}, {"signin_api_base", true}},
         "\"signin_api_base\" must be a text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so that a change made by one row cannot show up as a failure of
        // the next.
        WXData::SetApiBase("https://kept.example.test");
        try {
            applySocialSettings(c.settings);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.error);
            // The error names the entry but must not quote key material; the first 12 characters
            // stand for the whole key.
            EXPECT_EQ(std::string(e.what()).find(privateKey.substr(0, 12)), std::string::npos);
        }
        EXPECT_FALSE(RSAHelper::hasPrivateKey()) << "nothing is applied from a refused file";
        EXPECT_EQ(WXData::ApiBase(), "https://kept.example.test");
    }
}

} // namespace
} // namespace velmor
