#pragma once
// An httplib server listening on one thread: start(port) binds (port 0 picks a free one) and
// returns the bound port; stop() ends the listener and joins the thread. Shared by the voice and
// share-picture servers.

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmor::devserver {

class HttpServerThread {
public:
    explicit HttpServerThread(httplib::Server &server) : _server(server) {}
    ~HttpServerThread() { stop(); }
    HttpServerThread(const HttpServerThread &) = delete;
    HttpServerThread &operator=(const HttpServerThread &) = delete;

    // httplib's default socket options set SO_REUSEPORT, with which a second server binds the
    // same port and the two answer in turn. Only SO_REUSEADDR (a restart over connections in
    // TIME_WAIT) is kept, so a port in use fails the bind.
    static void useExclusivePort(httplib::Server &server) {
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }

    int start(int port, const std::string &host) {
        if (_thread.joinable())
            throw std::logic_error("server already started");
        useExclusivePort(_server);
        errno = 0;
        int bound = port == 0 ? _server.bind_to_any_port(host)
                              : (_server.bind_to_port(host, port) ? port : -1);
        if (bound <= 0)
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                     (errno == EADDRINUSE ? ": the port is in use" : ""));
        _ended = false;
        _thread = std::thread([this] {
            _server.listen_after_bind();
            _ended = true;
        });
        // stop() only reaches a listener that is already running, so wait for it here (or for
        // a listener that gave up at once).
        while (!_server.is_running() && !_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        _port = bound;
        return bound;
    }

    void stop() {
        if (!_thread.joinable())
            return;
        _server.stop();
        _thread.join();
        _port = 0;
    }

    int port() const { return _port; }

private:
    httplib::Server &_server;
    std::thread _thread;
    std::atomic<bool> _ended{false};
    int _port = 0;
};

} // namespace velmor::devserver
