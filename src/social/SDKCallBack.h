#pragma once
// The WeChat receiver: takes the Android side's replies (authorisation code, token check, end
// of a share) and runs the OAuth steps apply -> check -> (refresh ->) profile, reporting to
// AuthCallback with 10 (exchange started), 0 (profile received) or 1 (failed).
//
// A scene component. Main thread only: the Android side's replies arrive as engine messages by
// method name, and the HTTP client's completions run in the component's update(). Tokens, the
// app id and the secret never reach a log line.

#include "engine/Component.h"
#include "social/SignInHttp.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

class SDKCallBack : public engine::Component {
public:
    // The scene object the host activity addresses its replies to.
    static constexpr const char *RECEIVER_OBJECT_NAME = "SDKCallBack";

    static constexpr int RESULT_STARTED = 10;
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_FAILED = 1;

    // The JSON text is absent (a script sees nil) where no answer is passed on.
    using AuthHandler = std::function<void(int, const std::optional<std::string> &)>;
    using ShareHandler = std::function<void()>;

    static SDKCallBack *Instance;

    // The default transport is CurlSignInHttp with the system's certificate store.
    SDKCallBack();
    explicit SDKCallBack(std::unique_ptr<SignInHttp> http);
    ~SDKCallBack() override;

    AuthHandler AuthCallback;
    ShareHandler ShareCallback;

    // Entry points of the Android side.
    void WXGetToken(const std::string &code);
    void CheckAccessToken();
    void OnShareAction();

    void WXApplyToken(const std::string &code);
    void WXCheckToken();
    void WXRefreshToken();
    void WXGetUserInfo();

protected:
    // Records Instance and registers the entry points as engine messages.
    void awake() override;
    // Per frame: completes finished requests.
    void update() override;
    void onDestroy() override;

private:
    void report(int result, const std::optional<std::string> &json = std::nullopt);
    void fail(const char *step, const HttpAnswer &answer, const char *why);

    std::unique_ptr<SignInHttp> _http;
};

} // namespace velmor
