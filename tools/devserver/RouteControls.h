#pragma once
// Test controls of the boot servers' paths and their request log. A rule names a path exactly,
// or a prefix when it ends in '*':
//   stall  the request waits without an answer until the rule is lifted (or the server stops);
//   fail   the request is answered with the given HTTP status and no content;
//   slow   the body goes out at the given number of bytes per second.
// Answers honour a single "Range: bytes=..." (206 with Content-Range, 416 past the end) unless
// If-Range names another version of the file; then, and for several ranges, the whole body
// goes out with 200.
// Every answered request adds one line to the log: "GET /path STATUS BYTES".
//
// Threads: rules are set from any thread while httplib's worker threads read them; _mutex guards
// the rules and the log.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor::devserver {

// Where an answer's bytes come from: a text in memory or a file on disk.
struct BodySource {
    std::shared_ptr<const std::string> text;
    std::string file;
    uint64_t size = 0;
    std::string contentType = "application/octet-stream";
    // Validators of a file (empty for texts): a strong ETag from its size and change time, and
    // its change time as an HTTP date. A range asked for with If-Range is served only when the
    // If-Range value equals one of them.
    std::string etag, lastModified;

    static BodySource ofText(std::string text, std::string contentType);
    // Nothing when the file cannot be opened.
    static std::optional<BodySource> ofFile(const std::string &path);
};

class RouteControls {
public:
    static constexpr int STALL_POLL_MS = 10;
    static constexpr size_t FILE_CHUNK = 256 * 1024;
    // A slowed body goes out in this many pieces per second.
    static constexpr int SLOW_STEPS_PER_SECOND = 20;

    ~RouteControls() { shutdown(); }

    void stall(const std::string &pattern);
    void fail(const std::string &pattern, int status = 404);
    void slow(const std::string &pattern, uint64_t bytesPerSecond);
    // Lifts every rule of the pattern.
    void clear(const std::string &pattern);
    void clearAll();

    // Parses "PATTERN" (stall), "PATTERN[=STATUS]" (fail) or "PATTERN=BYTES" (slow); throws
    // std::invalid_argument on a bad value.
    void addRule(const std::string &kind, const std::string &argument);

    // Serves `body` for the request under the rules of its path.
    void serve(const httplib::Request &request, httplib::Response &response, BodySource body);
    // Waits while the path is stalled; answers a failing path (true) and logs it.
    bool stallOrFail(const httplib::Request &request, httplib::Response &response);
    // Answers 404 and logs it.
    void notFound(const httplib::Request &request, httplib::Response &response);

    // Decides how a request's Range is answered: 200 (whole body), 206 or 416; sets the status,
    // the validators and Content-Range, and returns the number of bytes that go out.
    static uint64_t applyRange(const httplib::Request &request, httplib::Response &response,
                               const BodySource &body);

    std::vector<std::string> log() const;
    // Log lines whose path starts with the prefix.
    int countRequests(const std::string &pathPrefix) const;
    void clearLog();
    // Also writes every line here (stderr, a file); called under the lock.
    void setLogSink(std::function<void(const std::string &)> sink);

    // Wakes stalled requests for good (the server is stopping).
    void shutdown() { _stopping = true; }

private:
    struct Rule {
        std::string pattern;
        enum class Kind { Stall, Fail, Slow } kind;
        uint64_t value = 0;
    };
    std::optional<Rule> find(const std::string &path, Rule::Kind kind) const;
    void record(const httplib::Request &request, int status, uint64_t bytes);
    static bool matches(const std::string &pattern, const std::string &path);

    mutable std::mutex _mutex;
    std::vector<Rule> _rules;
    std::vector<std::string> _log;
    std::function<void(const std::string &)> _sink;
    std::atomic<bool> _stopping{false};
};

} // namespace velmor::devserver
