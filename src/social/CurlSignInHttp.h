#pragma once
// SignInHttp over the engine's HTTP layer; finished requests are queued and their completions run
// on the main thread in pump().
//
// Threads: get() and pump() on the main thread; answers arrive on the HTTP worker and wait in a
// main-thread queue. Destruction stops the worker, aborts what is in flight and drops
// completions not yet pumped.
//
// TLS: peer and host verification are always on. Plain http is refused unless the host is a
// loopback address (local test and development servers), so secrets never cross a network in
// the clear.

#include "engine/HttpWorker.h"
#include "engine/MainThreadQueue.h"
#include "social/SignInHttp.h"

#include <memory>

namespace velmor {

class CurlSignInHttp : public SignInHttp {
public:
    // A sign-in step is a small GET: a service that takes longer than these is not answering,
    // and the step ends as TimedOut (the sign-in's failure callback) instead of hanging.
    static constexpr long CONNECT_TIMEOUT_MS = 10'000; // TCP and TLS
    static constexpr long TOTAL_TIMEOUT_MS = 30'000;   // the whole request

    struct Options {
        std::string caFile; // empty: the system's certificate store
        long connectTimeoutMs = CONNECT_TIMEOUT_MS;
        long totalTimeoutMs = TOTAL_TIMEOUT_MS;
    };

    CurlSignInHttp() : CurlSignInHttp(Options{}) {}
    explicit CurlSignInHttp(Options options);
    ~CurlSignInHttp() override;

    void get(const std::string &url, Completion done) override;
    void pump() override;

    // Whether a URL may be requested: https anywhere, http only to a loopback host.
    static bool allowedUrl(const std::string &url);

private:
    engine::TlsPolicy policy() const;

    Options _options;
    // Shared with the answers in flight, which may end while this object goes away.
    std::shared_ptr<engine::MainThreadQueue> _finished =
        std::make_shared<engine::MainThreadQueue>();
    engine::HttpWorker _http;
};

} // namespace velmor
