#pragma once
// A cpp-httplib server on a free loopback port, run on its own thread for the life of the object.

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmor::engine::test {

class LocalHttpServer {
public:
    LocalHttpServer() = default;
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &server() { return _server; }

    // Call after the routes are set.
    void start() {
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0)
            throw std::runtime_error("cannot bind a loopback port");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() only works on a running server: wait until the accept loop has begun.
        while (!_server.is_running())
            std::this_thread::yield();
    }

    void stop() {
        stopping = true;
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
    }

    int port() const { return _port; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

    // Slow handlers watch this to end early when the test is over.
    std::atomic<bool> stopping{false};

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
};

} // namespace velmor::engine::test
