#pragma once
// The one HTTP layer over libcurl: one multi handle driven by a worker thread of its own, with
// at most a few connections per server, kept alive between requests. Callers never touch libcurl;
// they hand over an HttpRequest and get its HttpResponse in a completion on the worker thread,
// and move it to their own thread as they need.
//
//     HttpWorker http;
//     HttpRequest request;
//     request.url = "https://example.invalid/list";
//     request.timeoutMs = 10000;
//     request.maxBodyBytes = 1 << 20;
//     http.start(std::move(request), [](HttpResponse answer) { /* worker thread */ });
//
// Threads: every public function may be called from any thread; completions and request hooks run
// on the worker thread and must not call stop() (they may call start() and abort()). _lock guards
// the queues and the settings; the worker owns every curl handle.

#include "engine/HttpRequest.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor::engine {

class HttpWorker {
public:
    static constexpr int DEFAULT_CONNECTIONS_PER_HOST = 4;
    // How long the worker waits in the multi handle's poll when nothing happens.
    static constexpr int POLL_MILLISECONDS = 100;

    using Id = std::uint64_t;
    using Completion = std::function<void(HttpResponse)>;

    explicit HttpWorker(int maxConnectionsPerHost = DEFAULT_CONNECTIONS_PER_HOST);
    // Ends what is under way as Aborted and joins the worker.
    ~HttpWorker();
    HttpWorker(const HttpWorker &) = delete;
    HttpWorker &operator=(const HttpWorker &) = delete;

    // Queues the request; its completion runs exactly once. A URL the request's TLS policy
    // refuses ends as Failed without reaching the network. Starts the worker when it is stopped.
    Id start(HttpRequest request, Completion done);
    // Ends the request as Aborted when it has not ended yet; nothing otherwise.
    void abort(Id id);
    // Runs a job on the worker thread, in order with the requests (a local file read that must
    // not block the caller); `stopping` is true when the worker stops before it came to the job.
    void post(std::function<void(bool stopping)> job);
    // Runs a turn of the worker's loop now, so that a request's onTurn sees news at once.
    void wake();
    void setMaxConnectionsPerHost(int count);
    // Ends everything under way as Aborted and stops the worker; a later start() starts it again.
    void stop();
    // Requests started and not yet ended.
    int activeCount() const;

private:
    struct Queued {
        Id id = 0;
        HttpRequest request;
        Completion done;
    };
    struct Core;

    void ensureWorker();

    std::shared_ptr<Core> _core;
    std::thread _worker;
    std::mutex _threadLock; // serializes starting and joining the worker
};

} // namespace velmor::engine
