/*
 * Checks the URLs built for the WeChat login calls: a base address, a fixed path and query values
 * taken from static state. Because that state outlives a single test, the fixture resets it before
 * and after each one. Until application values are set, placeholders appear in the URL.
 */
#include "social/WXData.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

class WXDataTest : public ::testing::Test {
protected:
    void SetUp() override { WXData::Reset(); }
    void TearDown() override { WXData::Reset(); }
};

TEST_F(WXDataTest, PlaceholdersUntilSetAppInfoAndEmptyTokens) {
    EXPECT_EQ(WXData::GetApplyTokenURL("c0de"),
              std::string("https://api.weixin.qq.com/sns/oauth2/access_token?appid=") +
                  WXData::PLACEHOLDER_APP_ID + "&secret=" + WXData::PLACEHOLDER_APP_SECRET +
                  "&code=c0de&grant_type=authorization_code");
    EXPECT_EQ(WXData::AccessToken(), "");
    EXPECT_EQ(WXData::RefreshToken(), "");
    EXPECT_EQ(WXData::OpenID(), "");
}

TEST_F(WXDataTest, FourBuildersFillTheirValuesInOrder) {
    // This base ends in a slash, yet the URLs below must have a single one before sns.
    WXData::SetApiBase("http://127.0.0.1:8080/");
    WXData::SetAppInfo("wxAPP", "SECRET");
    WXData::AccessToken("AT");
    WXData::RefreshToken("RT");
    WXData::OpenID("OID");
    EXPECT_EQ(WXData::GetApplyTokenURL("CODE"),
              "http://127.0.0.1:8080/sns/oauth2/access_token?appid=wxAPP&secret=SECRET&code=CODE"
              "&grant_type=authorization_code");
    EXPECT_EQ(WXData::GetCheckTokenURL(),
              "http://127.0.0.1:8080/sns/auth?access_token=AT&openid=OID");
    EXPECT_EQ(WXData::GetRefreshTokenURL(),
              "http://127.0.0.1:8080/sns/oauth2/refresh_token?appid=wxAPP&grant_type=refresh_token"
              "&refresh_token=RT");
    EXPECT_EQ(WXData::GetUserInfoURL(),
              "http://127.0.0.1:8080/sns/userinfo?access_token=AT&openid=OID");
}

TEST_F(WXDataTest, ValuesCannotAddOrChangeParameters) {
    // Left as they are, & would end the token and start a second openid, and # would cut off the
    // rest as a fragment; encoded, they stay part of the value.
    WXData::AccessToken("a&openid=forged#x");
    WXData::OpenID("");
    EXPECT_EQ(WXData::GetCheckTokenURL(),
              "https://api.weixin.qq.com/sns/auth?access_token=a%26openid%3Dforged%23x&openid=");
    // Letters, digits and -._~ pass through. A space becomes %20 and not +, and a literal % is
    // encoded too, so it cannot be read as an escape.
    EXPECT_EQ(WXData::EncodeQueryValue("Az09-._~ /+?%"), "Az09-._~%20%2F%2B%3F%25");
}

TEST_F(WXDataTest, EmptyBaseRestoresTheDefault) {
    WXData::SetApiBase("https://example.test");
    EXPECT_EQ(WXData::ApiBase(), "https://example.test");
    WXData::SetApiBase("");
    EXPECT_EQ(WXData::ApiBase(), WXData::DEFAULT_API_BASE);
}

} // namespace
} // namespace velmor
