#pragma once
// SignInHttp over libcurl: one multi handle driven by a worker thread; finished requests are
// queued and their completions run on the main thread in pump().
//
// Threads: get() and pump() on the main thread; the worker owns every curl handle. `_lock`
// guards `_pending`, `_finished` and `_stopping`. Destruction stops the worker, aborts what is
// in flight and drops completions not yet pumped.
//
// TLS: peer and host verification are always on. Plain http is refused unless the host is a
// loopback address (local test and development servers), so secrets never cross a network in
// the clear.

#include "social/SignInHttp.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor {

class CurlSignInHttp : public SignInHttp {
public:
    static constexpr long POLL_TIMEOUT_MS = 1000;
    // A sign-in step is a small GET: a service that takes longer than these is not answering,
    // and the step ends as TimedOut (the sign-in's failure callback) instead of hanging.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10'000}; // TCP and TLS
    static constexpr std::chrono::milliseconds TOTAL_TIMEOUT{30'000};   // the whole request

    struct Options {
        std::string caFile; // empty: the system's certificate store
        std::chrono::milliseconds connectTimeout = CONNECT_TIMEOUT;
        std::chrono::milliseconds totalTimeout = TOTAL_TIMEOUT;
    };

    CurlSignInHttp() : CurlSignInHttp(Options{}) {}
    explicit CurlSignInHttp(Options options);
    ~CurlSignInHttp() override;

    void get(const std::string &url, Completion done) override;
    void pump() override;

    // Whether a URL may be requested: https anywhere, http only to a loopback host.
    static bool allowedUrl(const std::string &url);

private:
    struct Job {
        std::string url;
        Completion done;
        HttpAnswer answer;
    };

    void run();

    Options _options;
    std::mutex _lock;
    std::deque<std::unique_ptr<Job>> _pending;
    std::deque<std::unique_ptr<Job>> _finished;
    bool _stopping = false;
    void *_multi = nullptr;
    std::thread _thread;
};

} // namespace velmor
