#include "net/loom/LoopbackForwarder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/client/base/Logger.h"

namespace velmor::loom {

using client::Logger;

struct LoopbackForwarder::Listener {
    ProxyRoute route;
    int fd = -1;
    int port = 0;
    std::thread thread;
};

struct LoopbackForwarder::Connection {
    using Clock = std::chrono::steady_clock;

    std::atomic<int> clientFd{-1};
    std::atomic<int> upstreamFd{-1};
    std::atomic<bool> finished{false};
    std::atomic<bool> ending{false};
    std::atomic<Clock::rep> endBy{0};
    std::thread thread;

    // When one side ends, both peers get an orderly end of stream, while both sides are still
    // read: a socket shut for reading answers late data with a reset, which would overtake the
    // end of stream. The other side then has a grace period to close too.
    void endOneSide() {
        if (ending.exchange(true))
            return;
        endBy =
            (Clock::now() + std::chrono::milliseconds(CLOSE_GRACE_MS)).time_since_epoch().count();
        for (int fd : {clientFd.load(), upstreamFd.load()})
            if (fd >= 0)
                ::shutdown(fd, SHUT_WR);
    }
    bool pastGrace() const {
        return ending && Clock::now().time_since_epoch().count() > endBy.load();
    }

    // Both peers see the connection end; the descriptors stay open until the threads are joined
    // so that no other thread can be handed a reused number.
    void shutdownBoth() {
        int c = clientFd.load(), u = upstreamFd.load();
        if (c >= 0)
            ::shutdown(c, SHUT_RDWR);
        if (u >= 0)
            ::shutdown(u, SHUT_RDWR);
    }
    void close() {
        for (auto *fd : {&clientFd, &upstreamFd}) {
            int v = fd->exchange(-1);
            if (v >= 0)
                ::close(v);
        }
    }
};

namespace {

std::string describe(const ProxyRoute &route) {
    return "loopback port " + std::to_string(route.port) + " -> " + route.upstreamHost + ":" +
           std::to_string(route.upstreamPort);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Writes all of `size` bytes; false when the peer is gone.
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int listenOn(int port, int &boundPort, std::string &error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, LoopbackForwarder::LISTEN_ADDRESS, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, LoopbackForwarder::LISTEN_BACKLOG) != 0) {
        error = errnoText(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

// Waits for a non-blocking connect; false on failure, time-out or stop.
bool finishConnect(int fd, int wakeFd, std::string &error) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, 2, LoopbackForwarder::CONNECT_TIMEOUT_MS);
    if (n == 0) {
        error = "connect timed out";
        return false;
    }
    if (n < 0 || (fds[1].revents & POLLIN)) {
        error = "stopped";
        return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
        error = errnoText(soError);
        return false;
    }
    return true;
}

} // namespace

// Carries bytes from one socket to the other until either side ends, the grace period after
// the other direction ended runs out, or the forwarder stops.
void LoopbackForwarder::pump(Connection &connection, int from, int to) {
    std::vector<char> buffer(BUFFER_SIZE);
    while (!_stopping && !connection.pastGrace()) {
        // Read what is there first; wait (and look at the stop and grace conditions) only when
        // nothing is.
        ssize_t n = ::recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, PUMP_POLL_MS) < 0 && errno != EINTR)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAll(to, buffer.data(), static_cast<std::size_t>(n)))
            break;
    }
    connection.endOneSide();
}

LoopbackForwarder::LoopbackForwarder() : _wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (_wakeFd < 0)
        throw std::runtime_error("LoopbackForwarder: eventfd failed: " + errnoText(errno));
}

LoopbackForwarder::~LoopbackForwarder() {
    stop();
    ::close(_wakeFd);
}

bool LoopbackForwarder::pointsAtItself(const ProxyRoute &route) {
    if (route.port == 0 || route.port != route.upstreamPort)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(route.upstreamHost.c_str(), nullptr, &hints, &found) != 0)
        return false;
    in_addr self{};
    ::inet_pton(AF_INET, LISTEN_ADDRESS, &self);
    bool itself = false;
    for (addrinfo *a = found; a && !itself; a = a->ai_next) {
        auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
        // 0.0.0.0 as a destination reaches the local host too.
        itself = in->sin_addr.s_addr == self.s_addr || in->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    ::freeaddrinfo(found);
    return itself;
}

bool LoopbackForwarder::start(const std::vector<ProxyRoute> &routes) {
    std::lock_guard lock(_lock);
    if (_listeners.empty() && _connections.empty()) {
        // A forwarder started again after stop: forget the old stop signal.
        std::uint64_t drained = 0;
        while (::read(_wakeFd, &drained, sizeof drained) > 0) {
        }
        _stopping = false;
    }
    bool allListening = true;
    for (const ProxyRoute &route : routes) {
        bool listening = false;
        for (const auto &l : _listeners)
            listening = listening || (route.port != 0 && l->port == route.port);
        if (listening)
            continue;
        if (pointsAtItself(route)) {
            Logger::error("Forwarder: refused route " + describe(route) +
                          ": the upstream is the forwarder itself");
            continue;
        }
        auto listener = std::make_unique<Listener>();
        listener->route = route;
        std::string error;
        listener->fd = listenOn(route.port, listener->port, error);
        if (listener->fd < 0) {
            Logger::error("Forwarder: cannot listen for route " + describe(route) + ": " + error);
            allListening = false;
            continue;
        }
        Listener &l = *listener;
        _listeners.push_back(std::move(listener));
        l.thread = std::thread([this, &l] { acceptLoop(l); });
    }
    return allListening;
}

void LoopbackForwarder::stop() {
    _stopping = true;
    std::uint64_t one = 1;
    ssize_t written = ::write(_wakeFd, &one, sizeof one);
    (void)written;
    std::list<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(_lock);
        listeners.swap(_listeners);
    }
    for (auto &l : listeners) {
        if (l->thread.joinable())
            l->thread.join();
        ::close(l->fd);
    }
    // No accept thread is left to add connections: end the ones that remain.
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(_lock);
        connections.swap(_connections);
    }
    for (auto &c : connections)
        c->shutdownBoth();
    for (auto &c : connections) {
        if (c->thread.joinable())
            c->thread.join();
        c->close();
    }
}

std::vector<int> LoopbackForwarder::listeningPorts() const {
    std::lock_guard lock(_lock);
    std::vector<int> ports;
    for (const auto &l : _listeners)
        ports.push_back(l->port);
    return ports;
}

std::size_t LoopbackForwarder::openConnections() const {
    std::lock_guard lock(_lock);
    std::size_t open = 0;
    for (const auto &c : _connections)
        open += c->finished ? 0 : 1;
    return open;
}

void LoopbackForwarder::acceptLoop(Listener &listener) {
    while (!_stopping) {
        pollfd fds[2] = {{listener.fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        int n = ::poll(fds, 2, REAP_INTERVAL_MS);
        reapFinished();
        if (_stopping || n < 0 || (fds[1].revents & POLLIN))
            return;
        if (n == 0 || !(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_unique<Connection>();
        connection->clientFd = fd;
        Connection &c = *connection;
        std::lock_guard lock(_lock);
        if (_stopping) {
            ::close(fd);
            return;
        }
        _connections.push_back(std::move(connection));
        c.thread = std::thread([this, &c, route = listener.route] { serve(c, route); });
    }
}

void LoopbackForwarder::serve(Connection &connection, const ProxyRoute &route) {
    int upstream = connectUpstream(route);
    if (upstream >= 0) {
        connection.upstreamFd = upstream;
        // stop() sets _stopping before it shuts sockets down: either it saw this descriptor or
        // this thread sees the flag.
        if (!_stopping) {
            int client = connection.clientFd;
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread back(
                [this, &connection, client, upstream] { pump(connection, upstream, client); });
            pump(connection, client, upstream);
            back.join();
        }
    }
    connection.shutdownBoth();
    connection.finished = true;
}

int LoopbackForwarder::connectUpstream(const ProxyRoute &route) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string port = std::to_string(route.upstreamPort);
    int rc = ::getaddrinfo(route.upstreamHost.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        Logger::warn("Forwarder: cannot resolve upstream of " + describe(route) + ": " +
                     ::gai_strerror(rc));
        return -1;
    }
    std::string error = "no address";
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0 && !_stopping; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errnoText(errno);
            continue;
        }
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS)
            ok = finishConnect(fd, _wakeFd, error);
        else if (!ok)
            error = errnoText(errno);
        if (!ok) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (!_stopping)
            Logger::warn("Forwarder: cannot reach upstream of " + describe(route) + ": " + error);
        return -1;
    }
    // The pumps block on their sockets.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void LoopbackForwarder::reapFinished() {
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(_lock);
        for (auto it = _connections.begin(); it != _connections.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = _connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : done) {
        c->thread.join();
        c->close();
    }
}

} // namespace velmor::loom
