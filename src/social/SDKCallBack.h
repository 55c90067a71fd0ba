#pragma once
// The WeChat receiver: takes the Android side's replies (authorisation code, token check, end
// of a share) and runs the OAuth steps apply -> check -> (refresh ->) profile, reporting to
// AuthCallback with 10 (exchange started), 0 (profile received) or 1 (failed).
//
// Main thread only: replies arrive as messages by method name, and the HTTP client completes
// requests in Update(). Tokens, the app id and the secret never reach a log line.

#include "social/SignInHttp.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

class SDKCallBack {
public:
    static constexpr int RESULT_STARTED = 10;
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_FAILED = 1;

    // The JSON text is absent (a script sees nil) where no answer is passed on.
    using AuthHandler = std::function<void(int, const std::optional<std::string> &)>;
    using ShareHandler = std::function<void()>;

    static SDKCallBack *Instance;

    explicit SDKCallBack(std::unique_ptr<SignInHttp> http);
    ~SDKCallBack();
    SDKCallBack(const SDKCallBack &) = delete;
    SDKCallBack &operator=(const SDKCallBack &) = delete;

    AuthHandler AuthCallback;
    ShareHandler ShareCallback;

    // Entry points of the Android side.
    void WXGetToken(const std::string &code);
    void CheckAccessToken();
    void OnShareAction();

    // A reply from the Android side by method name; false when no such entry point exists.
    bool ReceiveMessage(const std::string &method, const std::string &argument);

    // Per frame: completes finished requests.
    void Update();

    void WXApplyToken(const std::string &code);
    void WXCheckToken();
    void WXRefreshToken();
    void WXGetUserInfo();

private:
    void report(int result, const std::optional<std::string> &json = std::nullopt);
    void fail(const char *step, const HttpAnswer &answer, const char *why);

    std::unique_ptr<SignInHttp> _http;
};

} // namespace velmor
