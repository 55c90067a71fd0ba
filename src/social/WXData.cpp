/*
 * Holds the sign-in values in static strings and joins them with the API base into request URLs.
 * SetAppInfo must come before the apply and refresh URLs, and the token setters before the URLs
 * that use those tokens, because each builder reads the values current at its call and checks none
 * for being empty.
 */
#include "social/WXData.h"

#include <cstdio>

namespace velmor {

std::string WXData::_appId = PLACEHOLDER_APP_ID;
std::string WXData::_appSecret = PLACEHOLDER_APP_SECRET;
std::string WXData::_accessToken;
std::string WXData::_refreshToken;
std::string WXData::_openid;
std::string WXData::_apiBase = DEFAULT_API_BASE;

void WXData::SetAppInfo(const std::string &id, const std::string &scret) {
    _appId = id;
    _appSecret = scret;
}

const std::string &WXData::AccessToken() {
    return _accessToken;
}
void WXData::AccessToken(std::string value) {
    _accessToken = std::move(value);
}
const std::string &WXData::RefreshToken() {
    return _refreshToken;
}
void WXData::RefreshToken(std::string value) {
    _refreshToken = std::move(value);
}
const std::string &WXData::OpenID() {
    return _openid;
}
void WXData::OpenID(std::string value) {
    _openid = std::move(value);
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "a+b" gives
// "a%2Bb", and "é" gives "%C3%A9".
std::string WXData::EncodeQueryValue(const std::string &value) {
    std::string out;
    out.reserve(value.size());
    // The unsigned type matters: a negative char would print as more than two hex digits.
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string WXData::GetApplyTokenURL(const std::string &code) {
    return _apiBase + "/sns/oauth2/access_token?appid=" + EncodeQueryValue(_appId) +
           "&secret=" + EncodeQueryValue(_appSecret) + "&code=" + EncodeQueryValue(code) +
           "&grant_type=authorization_code";
}

std::string WXData::GetCheckTokenURL() {
    return _apiBase + "/sns/auth?access_token=" + EncodeQueryValue(_accessToken) +
           "&openid=" + EncodeQueryValue(_openid);
}

// Needs the app id and the refresh token, but neither the secret nor the access token.
std::string WXData::GetRefreshTokenURL() {
    return _apiBase + "/sns/oauth2/refresh_token?appid=" + EncodeQueryValue(_appId) +
           "&grant_type=refresh_token&refresh_token=" + EncodeQueryValue(_refreshToken);
}

std::string WXData::GetUserInfoURL() {
    return _apiBase + "/sns/userinfo?access_token=" + EncodeQueryValue(_accessToken) +
           "&openid=" + EncodeQueryValue(_openid);
}

// Drops all trailing slashes, as each path starts with its own. A value of slashes alone ends up
// empty and so also selects the default.
void WXData::SetApiBase(const std::string &base) {
    std::string trimmed = base;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    _apiBase = trimmed.empty() ? DEFAULT_API_BASE : trimmed;
}

const std::string &WXData::ApiBase() {
    return _apiBase;
}

// Must match the initial values at the top; a new static member needs its line here too.
void WXData::Reset() {
    _appId = PLACEHOLDER_APP_ID;
    _appSecret = PLACEHOLDER_APP_SECRET;
    _accessToken.clear();
    _refreshToken.clear();
    _openid.clear();
    _apiBase = DEFAULT_API_BASE;
}

} // namespace velmor
