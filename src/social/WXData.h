#pragma once
// The WeChat app id and secret and the three values of the token exchange, held in memory for
// the life of the process only, with the builders of the four request URLs.
//
// The id and secret hold placeholders until SetAppInfo; no real id or secret is built in. The
// API base (scheme, host and optional port) is a provisioned setting. None of these values is
// ever written to a log line. Main thread only.

#include <string>

namespace velmor {

class WXData {
public:
    static constexpr const char *DEFAULT_API_BASE = "https://api.weixin.qq.com";
    static constexpr const char *PLACEHOLDER_APP_ID = "wx0000000000000000";
    static constexpr const char *PLACEHOLDER_APP_SECRET = "00000000000000000000000000000000";

    static void SetAppInfo(const std::string &id, const std::string &scret);

    static const std::string &AccessToken();
    static void AccessToken(std::string value);
    static const std::string &RefreshToken();
    static void RefreshToken(std::string value);
    static const std::string &OpenID();
    static void OpenID(std::string value);

    static std::string GetApplyTokenURL(const std::string &code);
    static std::string GetCheckTokenURL();
    static std::string GetRefreshTokenURL();
    static std::string GetUserInfoURL();

    // A trailing "/" is dropped so the paths join cleanly; an empty value restores the default.
    static void SetApiBase(const std::string &base);
    static const std::string &ApiBase();

    // Back to the state of a fresh process: placeholders, no tokens, the default base (tests).
    static void Reset();

    // Query values are percent-encoded (unreserved characters stay), so a value can never add
    // or change a parameter of the request.
    static std::string EncodeQueryValue(const std::string &value);

private:
    static std::string _appId;
    static std::string _appSecret;
    static std::string _accessToken;
    static std::string _refreshToken;
    static std::string _openid;
    static std::string _apiBase;
};

} // namespace velmor
