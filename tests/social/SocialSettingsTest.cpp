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
    EXPECT_EQ(RSAHelper::Decrypt(RSAHelper::Encrypt("round trip")), "round trip");
    EXPECT_EQ(WXData::ApiBase(), "https://signin.example.test");
}

TEST_F(SocialSettingsTest, AbsentOrMistypedEntriesKeepTheCurrentValues) {
    RSAHelper::setPublicKey(test::fixture("rsa4096-public-spki.b64"));
    WXData::SetApiBase("https://kept.example.test");
    applySocialSettings({{"rsa_public_key", 42}, {"signin_api_base", nullptr}});
    applySocialSettings(nlohmann::json::array());
    EXPECT_TRUE(RSAHelper::hasPublicKey());
    EXPECT_FALSE(RSAHelper::hasPrivateKey());
    EXPECT_EQ(WXData::ApiBase(), "https://kept.example.test");
}

} // namespace
} // namespace velmor
