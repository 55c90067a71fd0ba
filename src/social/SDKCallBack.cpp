/*
 * Runs the WeChat sign-in as a chain of HTTP requests, each started from the completion of the one
 * before. A code enters at WXApplyToken and goes on to the check, while CheckAccessToken joins at
 * the check with tokens already held. The check leads to the profile directly or by way of a
 * refresh. The steps hand each other no tokens but share them through WXData, so they must be
 * stored before the next URL is built. A step that fails ends the chain through fail().
 */
#include "social/SDKCallBack.h"

#include "engine/Debug.h"
#include "social/CurlSignInHttp.h"
#include "social/WXData.h"

#include <nlohmann/json.hpp>

namespace velmor {
namespace {

using nlohmann::json;

// The third argument turns parse exceptions off, so bad text comes back as a discarded value; "[]"
// parses but is no object and gives nullopt too.
std::optional<json> readObject(const std::string &body) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// A missing entry and one of another type both give an empty string, so callers cannot tell them
// from an empty text.
std::string stringEntry(const json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

void storeTokens(const json &answer) {
    WXData::RefreshToken(stringEntry(answer, "refresh_token"));
    WXData::AccessToken(stringEntry(answer, "access_token"));
    WXData::OpenID(stringEntry(answer, "openid"));
}

// The entry must exist, because the iterator is used without a test; both callers check contains()
// first. A non-number such as the text "0" counts as not zero.
bool errcodeIsZero(const json &answer) {
    auto it = answer.find("errcode");
    return it->is_number() && it->get<double>() == 0;
}

} // namespace

SDKCallBack *SDKCallBack::Instance = nullptr;

SDKCallBack::SDKCallBack() : SDKCallBack(std::make_unique<CurlSignInHttp>()) {}

SDKCallBack::SDKCallBack(std::unique_ptr<SignInHttp> http) : _http(std::move(http)) {}

SDKCallBack::~SDKCallBack() {
    // Also covers deletion without a prior onDestroy(). The comparison keeps a newer receiver
    // registered when an older one goes away.
    if (Instance == this)
        Instance = nullptr;
}

void SDKCallBack::awake() {
    Instance = this;
    addMessageHandler("WXGetToken", [this](const std::string &code) { WXGetToken(code); });
    addMessageHandler("CheckAccessToken", [this](const std::string &) { CheckAccessToken(); });
    addMessageHandler("OnShareAction", [this](const std::string &) { OnShareAction(); });
}

void SDKCallBack::update() {
    _http->pump();
}

void SDKCallBack::onDestroy() {
    if (Instance == this)
        Instance = nullptr;
}

void SDKCallBack::report(int result, const std::optional<std::string> &json) {
    if (AuthCallback)
        AuthCallback(result, json);
}

// The log line names the step and the outcome only: URLs and bodies carry secrets.
void SDKCallBack::fail(const char *step, const HttpAnswer &answer, const char *why) {
    std::string line = std::string("WeChat sign-in: ") + step + " failed: " + why;
    if (answer.state == HttpAnswer::State::Done) {
        line += " (status " + std::to_string(answer.status) + ")";
    } else if (!answer.error.empty()) {
        line += " (" + answer.error + ")";
    }
    engine::Debug::LogWarning(line);
    report(RESULT_FAILED);
}

void SDKCallBack::WXGetToken(const std::string &code) {
    WXApplyToken(code);
}

void SDKCallBack::WXApplyToken(const std::string &code) {
    std::string url = WXData::GetApplyTokenURL(code);
    // Reported before the request is handed over, so the handler sees 10 ahead of the final result
    // even if a transport completes at once.
    report(RESULT_STARTED);
    _http->get(url, [this](const HttpAnswer &answer) {
        if (!answer.received())
            return fail("token exchange", answer, "no answer");
        auto object = readObject(answer.body);
        if (!object)
            return fail("token exchange", answer, "answer is not a JSON object");
        storeTokens(*object);
        WXCheckToken();
    });
}

void SDKCallBack::CheckAccessToken() {
    if (!WXData::AccessToken().empty() && !WXData::OpenID().empty()) {
        WXCheckToken();
    } else {
        report(RESULT_FAILED);
    }
}

void SDKCallBack::WXCheckToken() {
    _http->get(WXData::GetCheckTokenURL(), [this](const HttpAnswer &answer) {
        if (!answer.received())
            return fail("token check", answer, "no answer");
        auto object = readObject(answer.body);
        // contains() has to come first: operator[] on this non-const object would insert a null
        // entry for a missing key.
        if (!object || !object->contains("errcode") || !(*object)["errcode"].is_number()) {
            return fail("token check", answer, "answer carries no numeric errcode");
        }
        if (errcodeIsZero(*object)) {
            WXGetUserInfo();
        } else {
            WXRefreshToken();
        }
    });
}

void SDKCallBack::WXRefreshToken() {
    _http->get(WXData::GetRefreshTokenURL(), [this](const HttpAnswer &answer) {
        if (!answer.received())
            return fail("token refresh", answer, "no answer");
        auto object = readObject(answer.body);
        if (!object)
            return fail("token refresh", answer, "answer is not a JSON object");
        // A refresh answer may lack errcode and still pass; only one that is present and not
        // numerically zero is refused.
        if (object->contains("errcode") && !errcodeIsZero(*object)) {
            return fail("token refresh", answer, "the service refused the refresh");
        }
        storeTokens(*object);
        // Goes to the profile without another check, so check and refresh cannot loop.
        WXGetUserInfo();
    });
}

void SDKCallBack::WXGetUserInfo() {
    _http->get(WXData::GetUserInfoURL(), [this](const HttpAnswer &answer) {
        if (!answer.received())
            return fail("profile", answer, "no answer");
        // The body is passed on unparsed. An empty one, as a 304 has, reports 1 with an empty text
        // rather than an absent one.
        report(answer.body.empty() ? RESULT_FAILED : RESULT_OK, answer.body);
    });
}

void SDKCallBack::OnShareAction() {
    if (ShareCallback)
        ShareCallback();
}

} // namespace velmor
