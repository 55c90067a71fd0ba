#pragma once
// A content server that misbehaves on purpose, for the update fault matrix. It serves the files
// of a content tree's server folder below /content, answering ranges as the dev server does,
// and on chosen paths it:
//   stalls after N bytes   sends the headers and N bytes of the body, then nothing until
//                          release() or the server stops;
//   closes after N bytes   sends N bytes, then drops the connection;
//   sends extra bytes      announces and sends the file and N bytes more;
//   ignores ranges         always answers 200 with the whole file;
//   changes its validator  as if the file had been replaced between two requests.
// Every request is logged with its Range and If-Range headers and the status it got.
//
// Threads: httplib answers on its worker threads; _mutex guards the rules and the log.

#include "devserver/HttpServerThread.h"
#include "devserver/RouteControls.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

class HostileContentServer {
public:
    static constexpr const char *PREFIX = "/content";

    struct Hit {
        std::string path, range, ifRange;
        int status = 0;
        uint64_t bytes = 0;
    };

    explicit HostileContentServer(std::filesystem::path root) : _root(std::move(root)) {
        _server.Get(std::string(PREFIX) + "/.*",
                    [this](const httplib::Request &request, httplib::Response &response) {
                        handle(request, response);
                    });
        _thread.start(0, "127.0.0.1");
    }
    ~HostileContentServer() {
        _stopping = true;
        _thread.stop();
    }

    std::string packUrl() const {
        return "http://127.0.0.1:" + std::to_string(_thread.port()) + PREFIX;
    }

    void stallAfter(const std::string &path, uint64_t bytes) { set(path, {Kind::Stall, bytes}); }
    void closeAfter(const std::string &path, uint64_t bytes) { set(path, {Kind::Close, bytes}); }
    void extraBytes(const std::string &path, uint64_t bytes) { set(path, {Kind::Extra, bytes}); }
    void behave(const std::string &path) {
        std::lock_guard lock(_mutex);
        _rules.erase(path);
    }
    void ignoreRanges(bool ignore) { _ignoreRanges = ignore; }
    // The validators change as if the file were replaced (its bytes stay the same).
    void changeValidator() { ++_generation; }
    // Lets stalled answers end (their connection closes).
    void release() { _released = true; }

    std::vector<Hit> hits(const std::string &path) const {
        std::lock_guard lock(_mutex);
        std::vector<Hit> out;
        for (const auto &hit : _log)
            if (hit.path == path)
                out.push_back(hit);
        return out;
    }

private:
    enum class Kind { Stall, Close, Extra };
    struct Rule {
        Kind kind;
        uint64_t bytes;
    };

    void set(const std::string &path, Rule rule) {
        std::lock_guard lock(_mutex);
        _rules[path] = rule;
        _released = false;
    }

    void handle(const httplib::Request &request, httplib::Response &response) {
        Hit hit{request.path, request.get_header_value("Range"),
                request.get_header_value("If-Range")};
        std::string relative = request.path.substr(std::string(PREFIX).size());
        std::filesystem::path file = _root / std::filesystem::path(relative).relative_path();
        auto body = devserver::BodySource::ofFile(file.string());
        if (relative.find("..") != std::string::npos || !body ||
            !std::filesystem::is_regular_file(file)) {
            response.status = 404;
            log(hit, 404, 0);
            return;
        }
        if (_generation > 0) {
            body->etag = "\"changed-" + std::to_string(_generation.load()) + "\"";
            body->lastModified =
                "Mon, 01 Jan 2001 00:00:0" + std::to_string(_generation % 10) + " GMT";
        }
        if (_ignoreRanges)
            const_cast<httplib::Request &>(request).ranges.clear();
        std::optional<Rule> rule;
        {
            std::lock_guard lock(_mutex);
            if (auto it = _rules.find(request.path); it != _rules.end())
                rule = it->second;
        }
        uint64_t size = body->size, sent = size;
        if (rule && rule->kind == Kind::Extra) {
            const_cast<httplib::Request &>(request).ranges.clear();
            response.status = 200;
            size += rule->bytes;
            sent = size;
        } else {
            sent = devserver::RouteControls::applyRange(request, response, *body);
            if (response.status == 416) {
                log(hit, 416, 0);
                return;
            }
        }
        // What the answer announces; a rule may cut it short.
        log(hit, response.status, sent);
        auto path = body->file;
        auto fileSize = body->size;
        response.set_content_provider(
            size, "application/octet-stream",
            [this, path, fileSize, rule, sent = uint64_t(0)](size_t offset, size_t length,
                                                             httplib::DataSink &sink) mutable {
                if (rule && rule->kind != Kind::Extra && sent >= rule->bytes) {
                    if (rule->kind == Kind::Close)
                        return false;
                    while (!_released && !_stopping)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return false;
                }
                size_t piece = std::min<size_t>(length, 64 * 1024);
                if (rule && rule->kind != Kind::Extra)
                    piece = static_cast<size_t>(std::min<uint64_t>(piece, rule->bytes - sent));
                std::string chunk(piece, 'x');
                if (offset < fileSize) {
                    piece = static_cast<size_t>(std::min<uint64_t>(piece, fileSize - offset));
                    chunk.resize(piece);
                    std::ifstream in(path, std::ios::binary);
                    in.seekg(static_cast<std::streamoff>(offset));
                    in.read(chunk.data(), static_cast<std::streamsize>(piece));
                }
                sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
    }

    void log(Hit hit, int status, uint64_t bytes) {
        hit.status = status;
        hit.bytes = bytes;
        std::lock_guard lock(_mutex);
        _log.push_back(std::move(hit));
    }

    std::filesystem::path _root;
    httplib::Server _server;
    devserver::HttpServerThread _thread{_server};
    mutable std::mutex _mutex;
    std::map<std::string, Rule> _rules;
    std::vector<Hit> _log;
    std::atomic<bool> _ignoreRanges{false}, _released{false}, _stopping{false};
    std::atomic<int> _generation{0};
};

} // namespace velmor::test
