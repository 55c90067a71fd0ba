#pragma once
// Helpers for the forwarder tests: captured framework log lines (the shared capture), a plain
// loopback TCP peer and waiting for a condition while the network pump runs.

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "support/NetLogCapture.h"
#include "support/Wait.h"

namespace velmor::loom::test {

using FrameworkLog = velmor::test::NetLogCapture;

// Pumps the registry until done() holds or five seconds pass.
inline bool pumpUntil(const std::function<bool()> &done) {
    return velmor::test::pumpUntil([] { client::NetManager::processEvents(); }, done,
                                   velmor::test::WAIT_LIMIT, std::chrono::milliseconds(2));
}

// A blocking TCP connection to a loopback address.
class Peer {
public:
    Peer(const std::string &ip, int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        timeval timeout{5, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    explicit Peer(int fd) : _fd(fd), _connected(true) {
        timeval timeout{5, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool connected() const { return _connected; }
    bool write(const std::string &bytes) {
        return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly n bytes; fewer when the connection ends or five seconds pass.
    std::string read(std::size_t n) {
        std::string out;
        char buffer[4096];
        while (out.size() < n) {
            ssize_t got = ::recv(_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    // True when the peer closed (a read returns end of stream) within five seconds.
    bool seesClose() {
        char c;
        return ::recv(_fd, &c, 1, 0) == 0;
    }
    void close() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
    bool _connected = false;
};

// A one-connection TCP server on a loopback address that hands its accepted socket over.
class Upstream {
public:
    explicit Upstream(const std::string &ip = "127.0.0.2") : _ip(ip) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        _port = ntohs(addr.sin_port);
    }
    ~Upstream() { ::close(_fd); }
    int port() const { return _port; }
    const std::string &ip() const { return _ip; }
    // Waits up to five seconds for the next connection.
    std::unique_ptr<Peer> accept() {
        timeval timeout{5, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int fd = ::accept(_fd, nullptr, nullptr);
        return fd < 0 ? nullptr : std::make_unique<Peer>(fd);
    }

private:
    std::string _ip;
    int _fd = -1;
    int _port = 0;
};

// A port of 127.0.0.1 that nothing listens on (bound and released again).
inline int freeLoopbackPort() {
    return Upstream("127.0.0.1").port();
}

} // namespace velmor::loom::test
