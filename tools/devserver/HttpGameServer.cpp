/*
 * Answers HTTP posts by the command in their path, using an httplib server that listens on a
 * thread of its own. The constructor registers the handler, binds and only then starts that
 * thread, so a failed bind throws to the caller. The handler decodes and records a request before
 * it answers, and a body it cannot decode is recorded too. _lock guards the record list and the
 * stop flag, which the handlers share with requests() and stop().
 */
#include "devserver/HttpGameServer.h"
#include "devserver/HttpServerThread.h"

#include <cerrno>
#include <chrono>
#include <httplib.h>

#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"

namespace velmor::devserver {
namespace {

using client::ByteArray;
using client::TObject;

std::string compressedBody(const std::shared_ptr<TObject> &obj) {
    ByteArray bytes = obj->toBinary();
    bytes.compress();
    return {bytes.bytes().begin(), bytes.bytes().end()};
}

int intParam(const std::shared_ptr<client::ITObject> &params, const char *key, int fallback) {
    if (!params || !params->containsKey(key))
        return fallback;
    const auto &value = params->get(key).getObject();
    // Only a value held as a 32-bit integer counts: the same number stored as another type gives
    // the fallback.
    if (auto *i = std::get_if<std::int32_t>(&value))
        return *i;
    return fallback;
}

} // namespace

HttpGameServer::HttpGameServer(std::uint16_t port, const std::string &host)
    : _server(std::make_unique<httplib::Server>()), _host(host) {
    // One request per connection: a kept-alive connection would hold stop() for the server's
    // keep-alive time-out.
    _server->set_keep_alive_max_count(1);
    _server->Post(R"(/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
        std::string command = req.matches[1];
        HttpRequestRecord record{req.path, req.get_header_value("Content-Type"), "", {}};
        std::shared_ptr<client::ITObject> params;
        try {
            ByteArray bytes(reinterpret_cast<const std::uint8_t *>(req.body.data()),
                            req.body.size());
            bytes.uncompress();
            record.body = bytes.bytes();
            auto body = TObject::newFromBinaryData(bytes);
            record.bodyJson = body->toJson();
            params = body->getTObject("$p");
        } catch (const std::exception &e) {
            // A bad body does not end the request: params stays null, so an echo is answered with
            // "$r" 0 and no "$p".
            record.bodyJson = std::string("error: ") + e.what();
        }
        {
            // Recorded before any answer is made, so a client that has its reply finds the request
            // in requests().
            std::lock_guard lock(_lock);
            _requests.push_back(record);
        }
        auto answer = TObject::newInstance();
        if (command == "status404") {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        if (command == "empty") {
            res.status = 200;
            return;
        }
        if (command == "delay") {
            std::unique_lock lock(_lock);
            // The wait releases _lock, so other handlers can record and stop() can set the flag
            // meanwhile. If the flag is already set, it returns at once.
            _stopSignal.wait_for(lock, std::chrono::milliseconds(intParam(params, "ms", 0)),
                                 [this] { return _stopping; });
        }
        answer->putInt("$r", command == "result" ? intParam(params, "code", 0) : 0);
        if (command != "nop" && params)
            answer->putTObject("$p", params);
        if (command == "plain") {
            ByteArray bytes = answer->toBinary();
            res.set_content(std::string(bytes.bytes().begin(), bytes.bytes().end()),
                            "application/octet-stream");
            return;
        }
        res.set_content(compressedBody(answer), "application/octet-stream");
    });
    HttpServerThread::useExclusivePort(*_server);
    if (port == 0) {
        int bound = _server->bind_to_any_port(host);
        if (bound < 0)
            throw std::runtime_error("http game server: cannot listen on " + host);
        _port = static_cast<std::uint16_t>(bound);
    } else {
        // Cleared so that an old EADDRINUSE cannot put the wrong reason in the message below.
        errno = 0;
        if (!_server->bind_to_port(host, port))
            throw std::runtime_error("http game server: cannot listen on " + host + ":" +
                                     std::to_string(port) +
                                     (errno == EADDRINUSE ? ": the port is in use" : ""));
        _port = port;
    }
    _thread = std::thread([this] { _server->listen_after_bind(); });
}

HttpGameServer::~HttpGameServer() {
    stop();
}

void HttpGameServer::stop() {
    {
        // Set under the lock, or a delay that has just tested the flag but not yet gone to sleep
        // would miss the notification.
        std::lock_guard lock(_lock);
        _stopping = true;
    }
    // Delays are woken before the join, since the listening thread ends only after its running
    // handlers do.
    _stopSignal.notify_all();
    if (_server)
        _server->stop();
    if (_thread.joinable())
        _thread.join();
}

std::vector<HttpRequestRecord> HttpGameServer::requests() const {
    std::lock_guard lock(_lock);
    return _requests;
}

} // namespace velmor::devserver
