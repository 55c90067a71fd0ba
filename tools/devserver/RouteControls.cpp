/*
 * Serves text or file bodies over httplib, with byte ranges, and lets rules stall, fail or slow
 * chosen paths. serve() first waits out stalls and applies failures, then settles the range, logs
 * the request and hands httplib a provider that sends the body in pieces after serve() has
 * returned. Rules, log and sink are shared between request threads and the controlling methods
 * under _mutex. The provider uses this object, so it must outlive every transfer under way.
 */
#include "devserver/RouteControls.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace velmor::devserver {
namespace {

bool readRange(std::ifstream &in, const std::string &path, uint64_t offset, size_t length,
               std::string &out) {
    // The caller keeps the stream between calls, so a file is opened once per response and only
    // sought afterwards.
    if (!in.is_open())
        in.open(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(static_cast<std::streamoff>(offset));
    out.resize(length);
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<size_t>(in.gcount()));
    // A short read counts as failure, as when the file has shrunk since its size was taken.
    return out.size() == length;
}

uint64_t parseNumber(const std::string &text, const std::string &what) {
    try {
        size_t used = 0;
        unsigned long long value = std::stoull(text, &used);
        // stoull stops at the first character it cannot use: "12ab" gives 12 with used 2 of 4, and
        // so falls through to the throw. Its own exceptions end there too, which leaves callers
        // one error type.
        if (used == text.size())
            return value;
    } catch (const std::exception &) {
    }
    throw std::invalid_argument("bad " + what + " '" + text + "'");
}

} // namespace

BodySource BodySource::ofText(std::string text, std::string contentType) {
    BodySource body;
    // The size is read before the text is moved away. Copies of the body then share one string.
    body.size = text.size();
    body.text = std::make_shared<const std::string>(std::move(text));
    body.contentType = std::move(contentType);
    return body;
}

std::optional<BodySource> BodySource::ofFile(const std::string &path) {
    // Opened at the end, so that tellg() gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    BodySource body;
    body.file = path;
    body.size = static_cast<uint64_t>(in.tellg());
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        char tag[80];
        // The tag joins size, seconds and nanoseconds in hex, so a rewrite of equal length within
        // the same second can still change it. If stat() fails, both validators stay empty and a
        // request with If-Range gets the whole file.
        std::snprintf(tag, sizeof tag, "\"%llx-%llx-%lx\"",
                      static_cast<unsigned long long>(info.st_size),
                      static_cast<unsigned long long>(info.st_mtim.tv_sec),
                      static_cast<long>(info.st_mtim.tv_nsec));
        body.etag = tag;
        char date[64];
        std::tm utc{};
        gmtime_r(&info.st_mtim.tv_sec, &utc);
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        body.lastModified = date;
    }
    return body;
}

// Settles status and headers, and returns how many body bytes the answer will carry. It must run
// before the content provider is set, because it edits the ranges httplib will cut by.
uint64_t RouteControls::applyRange(const httplib::Request &request, httplib::Response &response,
                                   const BodySource &body) {
    if (!body.etag.empty()) {
        response.set_header("ETag", body.etag);
        response.set_header("Last-Modified", body.lastModified);
    }
    response.set_header("Accept-Ranges", "bytes");
    // httplib cuts a content provider's body to the request's ranges by itself: a range that is
    // not honoured must be taken off the request, or a 200 would carry part of the body.
    auto &ranges = const_cast<httplib::Request &>(request).ranges;
    std::string ifRange = request.get_header_value("If-Range");
    // If-Range is compared as exact text with the tag or the date. A mismatch means the client
    // holds part of another version, so it gets the whole body instead of a piece that does not
    // fit.
    bool current = ifRange.empty() || (!body.etag.empty() && ifRange == body.etag) ||
                   (!body.lastModified.empty() && ifRange == body.lastModified);
    // Several ranges in one request are not honoured either: they get a 200 with everything.
    if (ranges.size() != 1 || !current) {
        ranges.clear();
        response.status = 200;
        return body.size;
    }
    auto [first, last] = ranges.front();
    uint64_t from, to;
    if (first < 0) { // the last `last` bytes
        // For 1000 bytes, a request for the last 200 gives from 800 and to 999. Asking for more
        // than there is gives the whole body, and asking for the last 0 gives from 1000, which is
        // refused below.
        uint64_t tail =
            std::min<uint64_t>(static_cast<uint64_t>(std::max<ssize_t>(last, 0)), body.size);
        from = body.size - tail;
        to = body.size ? body.size - 1 : 0;
    } else {
        from = static_cast<uint64_t>(first);
        // An open end runs to the last byte, and an end past it is cut back: 900-5000 of 1000
        // bytes becomes 900-999, 100 bytes. With an empty body size - 1 wraps around, but the size
        // test below refuses that case before the value matters.
        to = last < 0 ? body.size - 1
                      : std::min<uint64_t>(static_cast<uint64_t>(last), body.size - 1);
    }
    if (body.size == 0 || from >= body.size || from > to) {
        ranges.clear();
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(body.size));
        return 0;
    }
    ranges.front() = {static_cast<ssize_t>(from), static_cast<ssize_t>(to)};
    response.status = 206;
    return to - from + 1;
}

bool RouteControls::matches(const std::string &pattern, const std::string &path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

void RouteControls::stall(const std::string &pattern) {
    std::lock_guard lock(_mutex);
    _rules.push_back({pattern, Rule::Kind::Stall, 0});
}

void RouteControls::fail(const std::string &pattern, int status) {
    std::lock_guard lock(_mutex);
    _rules.push_back({pattern, Rule::Kind::Fail, static_cast<uint64_t>(status)});
}

void RouteControls::slow(const std::string &pattern, uint64_t bytesPerSecond) {
    std::lock_guard lock(_mutex);
    // A rate of 0 is raised to 1, so that a slow transfer still advances.
    _rules.push_back({pattern, Rule::Kind::Slow, std::max<uint64_t>(bytesPerSecond, 1)});
}

void RouteControls::clear(const std::string &pattern) {
    std::lock_guard lock(_mutex);
    std::erase_if(_rules, [&](const Rule &r) { return r.pattern == pattern; });
}

void RouteControls::clearAll() {
    std::lock_guard lock(_mutex);
    _rules.clear();
}

void RouteControls::addRule(const std::string &kind, const std::string &argument) {
    // Split at the last '=', so a path may hold one itself: "/a=b=503" is path "/a=b" with value
    // 503.
    size_t eq = argument.rfind('=');
    std::string pattern = eq == std::string::npos ? argument : argument.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : argument.substr(eq + 1);
    if (pattern.empty() || pattern.front() != '/')
        throw std::invalid_argument("a path rule must start with '/': '" + argument + "'");
    if (kind == "stall") {
        stall(pattern);
    } else if (kind == "fail") {
        uint64_t status = value.empty() ? 404 : parseNumber(value, "status");
        if (status < 100 || status > 599)
            throw std::invalid_argument("bad status '" + value + "'");
        fail(pattern, static_cast<int>(status));
    } else if (kind == "slow") {
        if (value.empty())
            throw std::invalid_argument("slow needs PATH=BYTES_PER_SECOND");
        slow(pattern, parseNumber(value, "rate"));
    } else {
        throw std::invalid_argument("unknown rule '" + kind + "'");
    }
}

std::optional<RouteControls::Rule> RouteControls::find(const std::string &path,
                                                       Rule::Kind kind) const {
    std::lock_guard lock(_mutex);
    for (auto it = _rules.rbegin(); it != _rules.rend(); ++it)
        if (it->kind == kind && matches(it->pattern, path))
            return *it;
    return std::nullopt;
}

void RouteControls::record(const httplib::Request &request, int status, uint64_t bytes) {
    std::string line = request.method + " " + request.path + " " + std::to_string(status) + " " +
                       std::to_string(bytes);
    std::lock_guard lock(_mutex);
    _log.push_back(line);
    // Called with _mutex held, which keeps the sink's lines in log order, but a slow sink also
    // holds up rule lookups.
    if (_sink)
        _sink(line);
}

void RouteControls::notFound(const httplib::Request &request, httplib::Response &response) {
    response.status = 404;
    record(request, 404, 0);
}

bool RouteControls::stallOrFail(const httplib::Request &request, httplib::Response &response) {
    // The rule is looked up afresh on each round, so clearing it or setting _stopping lets the
    // request go on. No lock is held during the sleep.
    while (!_stopping && find(request.path, Rule::Kind::Stall))
        std::this_thread::sleep_for(std::chrono::milliseconds(STALL_POLL_MS));
    // Looked up after the stall, so a failure set while the request was waiting still applies to
    // it.
    if (auto rule = find(request.path, Rule::Kind::Fail)) {
        response.status = static_cast<int>(rule->value);
        record(request, response.status, 0);
        return true;
    }
    return false;
}

void RouteControls::serve(const httplib::Request &request, httplib::Response &response,
                          BodySource body) {
    if (stallOrFail(request, response))
        return;
    // Read once per request: changing the rule later does not alter a transfer already begun.
    std::optional<Rule> slowRule = find(request.path, Rule::Kind::Slow);
    // A rate below SLOW_STEPS_PER_SECOND would divide to 0 bytes a step and never finish, hence at
    // least 1.
    uint64_t step =
        slowRule ? std::max<uint64_t>(slowRule->value / SLOW_STEPS_PER_SECOND, 1) : FILE_CHUNK;
    uint64_t sent = applyRange(request, response, body);
    // Logged before the body goes out, so the byte count is what was promised, even if the client
    // breaks off.
    record(request, response.status, sent);
    if (response.status == 416)
        return;
    // Held by shared pointers because the provider outlives this call and has to be copyable,
    // which a file stream is not.
    auto source = std::make_shared<BodySource>(std::move(body));
    auto stream = std::make_shared<std::ifstream>();
    bool throttled = slowRule.has_value();
    response.set_content_provider(source->size, source->contentType,
                                  [source, stream, step, throttled,
                                   this](size_t offset, size_t length, httplib::DataSink &sink) {
                                      // httplib calls again with the new offset until the length
                                      // is used up, so sending less than asked is fine. Returning
                                      // false ends the transfer.
                                      size_t piece =
                                          static_cast<size_t>(std::min<uint64_t>(length, step));
                                      if (throttled) {
                                          if (_stopping)
                                              return false;
                                          std::this_thread::sleep_for(std::chrono::milliseconds(
                                              1000 / SLOW_STEPS_PER_SECOND));
                                      }
                                      if (source->text)
                                          return sink.write(source->text->data() + offset, piece);
                                      std::string chunk;
                                      if (!readRange(*stream, source->file, offset, piece, chunk))
                                          return false;
                                      return sink.write(chunk.data(), chunk.size());
                                  });
}

std::vector<std::string> RouteControls::log() const {
    std::lock_guard lock(_mutex);
    return _log;
}

int RouteControls::countRequests(const std::string &pathPrefix) const {
    std::lock_guard lock(_mutex);
    int count = 0;
    for (const auto &line : _log) {
        size_t space = line.find(' ');
        // A line reads "GET /a/b 200 1000", so the path starts after the first space. This is a
        // plain prefix test: "/a" also counts "/ab".
        if (line.compare(space + 1, pathPrefix.size(), pathPrefix) == 0)
            ++count;
    }
    return count;
}

void RouteControls::clearLog() {
    std::lock_guard lock(_mutex);
    _log.clear();
}

void RouteControls::setLogSink(std::function<void(const std::string &)> sink) {
    std::lock_guard lock(_mutex);
    // Swapped under the lock, so never during a call to the old sink. An empty function turns it
    // off.
    _sink = std::move(sink);
}

} // namespace velmor::devserver
