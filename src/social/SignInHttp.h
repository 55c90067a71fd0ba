#pragma once
// The HTTP client the sign-in steps need: one GET at a time per call, completed on the main
// thread by pump() with its final state, status and body. Tests plug in a fake.

#include <functional>
#include <string>

namespace velmor {

struct HttpAnswer {
    enum class State { Done, Error, Aborted, TimedOut };
    State state = State::Error;
    long status = 0;
    std::string body;
    std::string error; // never holds the URL: it carries secrets in its query

    // Received: finished normally with a 2xx status or 304 (not modified).
    bool received() const {
        return state == State::Done && ((status >= 200 && status <= 299) || status == 304);
    }
};

class SignInHttp {
public:
    using Completion = std::function<void(const HttpAnswer &)>;

    virtual ~SignInHttp() = default;
    virtual void get(const std::string &url, Completion done) = 0;
    // Main thread, once per frame: runs the completions of finished requests.
    virtual void pump() = 0;
};

} // namespace velmor
