#pragma once
// A cpp-httplib server on a free loopback port, run on its own thread from start() until stop()
// or the end of the object; the misbehaving servers of the tests set their routes on it.
//
//     LocalHttpServer http;
//     http.route("/slow", [&](const httplib::Request &, httplib::Response &res) {
//         http.nap(5s); // ends early once the test stops the server
//     });
//     http.start();
//     fetch(http.url("/slow"));
//
// Handlers run on the server's threads; `stopping` is the one field they share with the test.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmor::test {

class LocalHttpServer {
public:
    // Any kind of httplib server (an SSLServer for TLS tests).
    explicit LocalHttpServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : _server(std::move(server)) {}
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &server() { return *_server; }

    // The handler for both GET and POST of `path`.
    template <class Handler> void route(const std::string &path, Handler handler) {
        _server->Get(path, handler);
        _server->Post(path, handler);
    }
    // One request per connection, so that stopping never waits on an idle kept-alive one.
    void closeAfterEachRequest() { _server->set_keep_alive_max_count(1); }

    // Call after the routes are set.
    void start() {
        _port = _server->bind_to_any_port("127.0.0.1");
        if (_port <= 0)
            throw std::runtime_error("cannot bind a loopback port");
        _thread = std::thread([this] { _server->listen_after_bind(); });
        // stop() only works on a running server: wait until the accept loop has begun.
        while (!_server->is_running())
            std::this_thread::yield();
    }

    void stop() {
        stopping = true;
        if (_thread.joinable()) {
            _server->stop();
            _thread.join();
        }
    }

    // For slow handlers: sleeps `total` in small steps, ending early once the server stops.
    void nap(std::chrono::milliseconds total) const {
        const auto until = std::chrono::steady_clock::now() + total;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(NAP_STEP);
    }

    int port() const { return _port; }
    std::string url(const std::string &path = "/") const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

    // Slow handlers watch this to end early when the test is over.
    std::atomic<bool> stopping{false};

private:
    static constexpr std::chrono::milliseconds NAP_STEP{5};

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
};

} // namespace velmor::test
