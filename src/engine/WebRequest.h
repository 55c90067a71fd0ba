#pragma once
// One download or upload of the engine's download object: what was asked (RequestOptions) and how
// it went (progress, done flag, error text, status code, body).
//
// Threads: the producer (the downloader's worker thread, or a test) calls the producer side from
// any thread; every field it writes is guarded by _mutex. Its completion reaches the main thread
// through the main-thread queue: isDone() turns true and onDone() runs only there, in the frame
// after the transfer ended. finished() tells any thread that the transfer has ended (the HTTP
// transport waits for it on a thread of its own). The body is written only before the end, so
// bytes() may be read without a lock once finished() or isDone() is true.

#include "engine/MainThreadQueue.h"
#include "engine/Task.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmor::engine {

class WebRequest;

using Bytes = std::vector<std::uint8_t>;

// One part of a multipart form: a text field when fileName is empty, a file field otherwise.
struct FormPart {
    std::string name;
    Bytes data;
    std::string fileName;
    std::string contentType;

    static FormPart text(std::string name, const std::string &value);
    static FormPart file(std::string name, Bytes data, std::string fileName,
                         std::string contentType = "application/octet-stream");
};

// What a streamed request hands to the main thread on each progress report.
struct StreamReport {
    std::uint64_t received = 0;
    // 0 when the server did not say.
    std::uint64_t total = 0;
    // Body fragments that arrived since the previous report, in order.
    std::vector<Bytes> fragments;
};

struct RequestOptions {
    static constexpr double DEFAULT_CONNECT_TIMEOUT = 15;
    // Limits a real game never meets, so a broken or hostile server cannot hold a request or the
    // memory for ever. Kept bodies (init configuration, asset lists, pictures, voice clips) are
    // kilobytes to a few megabytes and take seconds; streamed ones (packs, the application
    // package) are at most a few hundred megabytes.
    static constexpr double DEFAULT_TIMEOUT = 300;
    static constexpr double DEFAULT_STREAM_TIMEOUT = 3600;
    static constexpr std::uint64_t DEFAULT_MAX_BODY = 64ull * 1024 * 1024;
    static constexpr std::uint64_t DEFAULT_MAX_STREAM_BODY = 4ull * 1024 * 1024 * 1024;
    // A transfer that receives nothing for this long has stalled.
    static constexpr double DEFAULT_STALL_SECONDS = 60;

    // http://, https://, file:// or an absolute path (a file read).
    std::string url;
    // GET unless set; POST when a body or form is given and the method is left empty.
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    // Multipart form (multipart/form-data); takes the place of body when not empty.
    std::vector<FormPart> form;
    // Streamed: the body is not kept; it goes to onStream in fragments on the main thread.
    bool stream = false;
    std::function<void(WebRequest &, StreamReport &)> onStream;
    bool keepAlive = true;
    // Seconds an idle kept-alive connection may wait for reuse; 0 leaves the client's default.
    double keepAliveIdle = 0;
    // Seconds; 0 means no limit. timeout bounds the whole request; a streamed request made by
    // Downloader::getStreamed has DEFAULT_STREAM_TIMEOUT instead.
    double connectTimeout = DEFAULT_CONNECT_TIMEOUT;
    double timeout = DEFAULT_TIMEOUT;
    // Seconds without a byte received after which the request fails; 0 means no limit.
    double stallTimeout = DEFAULT_STALL_SECONDS;
    // Download into this file instead of memory (bytes() stays empty). With `resume`, the bytes an
    // earlier try left there are continued with Range and If-Range (see ResumableFile).
    std::string toFile;
    bool resume = false;
    // The largest body taken, counted from the start of the file when resuming; 0: no limit. A
    // longer body ends the request as Failed. Downloader::getStreamed takes
    // DEFAULT_MAX_STREAM_BODY.
    std::uint64_t maxBodyBytes = DEFAULT_MAX_BODY;

    std::string effectiveMethod() const;
};

// How a request ended.
enum class RequestEnd {
    Pending,
    // The server answered; the status may still be an error status (then error() is set).
    Finished,
    // Could not resolve, connect, read the file, bad URL, broken transfer.
    Failed,
    ConnectionTimedOut,
    TimedOut,
    Aborted,
};

const char *requestEndName(RequestEnd end);

class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    using DoneHandler = std::function<void(WebRequest &)>;

    static constexpr float UNKNOWN_SIZE_CEILING = 0.9f;
    // Bytes at which a transfer of unknown size shows half the ceiling.
    static constexpr double UNKNOWN_SIZE_HALF_BYTES = 1024 * 1024;

    WebRequest(RequestOptions options, std::shared_ptr<MainThreadQueue> mainThread);

    const RequestOptions &options() const { return _options; }
    const std::string &url() const { return _options.url; }

    // Main thread: true from the frame in which the completion was handed over.
    bool isDone() const;
    // Main thread: runs once, on the main thread, when the request is done (at once if it is).
    void onDone(DoneHandler handler);

    // Any thread.
    bool finished() const;
    // Blocks up to `seconds` for the end; true when it has ended.
    bool waitFinished(double seconds) const;
    // Download progress 0..1: received / total, and 1 once finished with a success status. While
    // the server has not said how much is coming it still grows with every byte, below
    // UNKNOWN_SIZE_CEILING, so a stall check sees a live transfer.
    float progress() const;
    float uploadProgress() const;
    std::uint64_t bytesReceived() const;
    // Downloads into a file: where this response's body started in the file (0 unless resumed),
    // and whether the request failed because the file could not be written.
    std::uint64_t resumedFrom() const;
    bool writeFailed() const;
    RequestEnd end() const;
    // Empty unless the request failed or the status is not a success (200-299, 304).
    std::string error() const;
    // HTTP status (0 when none arrived; 200 for a file read).
    int statusCode() const;
    // Header names in lower case; the last of repeated headers.
    std::map<std::string, std::string> responseHeaders() const;
    std::string responseHeader(const std::string &lowerCaseName) const;
    // 200-299 or 304.
    bool succeeded() const;

    // The body; empty until the request has finished (and for streamed requests).
    const Bytes &bytes() const;
    std::string text() const;

    // Any thread: asks the producer to stop; the request then ends as Aborted.
    void abort();
    bool abortRequested() const;

    // Waits (inside a Task) until isDone().
    WaitAwaitable operator co_await();

    // Producer side.
    void setWakeUp(std::function<void()> wake);
    void reportProgress(std::uint64_t received, std::uint64_t total);
    void reportUploadProgress(std::uint64_t sent, std::uint64_t total);
    void reportResumedFrom(std::uint64_t offset);
    void reportWriteFailed();
    // Streamed requests: queue a fragment for the next report.
    void addFragment(const std::uint8_t *data, std::size_t size);
    // Streamed requests: hand the fragments gathered so far to the main thread.
    void flushStream();
    void finish(RequestEnd end, int statusCode, Bytes body, std::string error,
                std::map<std::string, std::string> headers = {});

private:
    void deliverStream(StreamReport report);
    void deliverDone();

    const RequestOptions _options;
    // Weak: work queued there holds the request, so a strong reference would keep both alive.
    const std::weak_ptr<MainThreadQueue> _mainThread;

    mutable std::mutex _mutex;
    mutable std::condition_variable _finishedSignal;
    bool _finished = false;
    bool _abortRequested = false;
    std::uint64_t _received = 0, _total = 0, _sent = 0, _sendTotal = 0;
    std::vector<Bytes> _pendingFragments;
    std::uint64_t _reportedReceived = 0;
    std::uint64_t _resumedFrom = 0;
    bool _writeFailed = false;
    RequestEnd _end = RequestEnd::Pending;
    int _status = 0;
    std::string _error;
    std::map<std::string, std::string> _headers;
    std::function<void()> _wake;
    Bytes _body;

    // Main thread only.
    bool _done = false;
    std::vector<DoneHandler> _doneHandlers;
};

using WebRequestPtr = std::shared_ptr<WebRequest>;

} // namespace velmor::engine
