#pragma once
// The HTTP client the HTTP transport hands its requests to: the engine's HTTP layer with at most a
// few connections per server, kept alive between requests. Request threads wait on a transfer's
// condition; they never touch libcurl.
//
// Threads: post/abort from request threads; configure/setTimeouts/update/applicationQuit from
// the main thread. _lock guards the settings.

#include "engine/HttpWorker.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velmor::client {

struct HttpTransfer {
    enum class End { None, Done, Failed, Aborted };

    std::string url;
    std::size_t maxBody = 0; // the longest answer body taken

    std::mutex lock;
    std::condition_variable finishedSignal;
    End end = End::None;
    int curlCode = 0;
    long status = 0;
    std::string statusText;
    std::string body;
    std::string error;
    bool connected = false; // whether the connection was established before the end
    bool timedOut = false;  // libcurl's own time-out
    bool tooLarge = false;  // the body went past maxBody; the transfer was cut there
    engine::HttpWorker::Id id = 0;

    // Waits at most the given time for the end; true when the transfer has ended.
    bool waitFor(int milliseconds);
};

class HttpService {
public:
    // The longest answer body the game protocol takes over HTTP: a compressed message, far
    // below a frame's limit in practice, so a server sending without end is cut off here.
    static constexpr std::size_t DEFAULT_MAX_BODY = 16u * 1024 * 1024;

    static HttpService &instance();

    void configure(int maxConnectionsPerServer, int timeoutSeconds);
    // Keep-alive idle time, connect time-out and request time-out of new requests.
    void setTimeouts(int seconds);
    // The whole request is bounded by the time-out of setTimeouts; the answer body by maxBody.
    std::shared_ptr<HttpTransfer> post(const std::string &url, std::string body,
                                       std::size_t maxBody = DEFAULT_MAX_BODY);
    void abort(const std::shared_ptr<HttpTransfer> &transfer);
    // Per-frame step on the main thread; completions reach request threads directly.
    void update() {}
    // Aborts everything under way and stops the worker; a later post starts it again.
    void applicationQuit();

    ~HttpService();

private:
    HttpService() = default;

    std::mutex _lock;
    int _timeoutSeconds = 10;
    engine::HttpWorker _http;
};

} // namespace velmor::client
