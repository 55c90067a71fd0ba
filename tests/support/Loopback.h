#pragma once
// Loopback ports for tests: a free one for a server to take, one that refuses connections, and
// whether a port takes connections yet.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::test {

// A loopback port bound and closed again at once, for a server the test starts on it next (which
// is very likely to get it). 0 when no port could be bound.
inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A loopback port held bound without listening for the object's life: connections to it are
// refused, and no other test running meanwhile can take it (a port closed again could be).
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
    }
    ~RefusingLoopbackPort() { ::close(_fd); }
    RefusingLoopbackPort(const RefusingLoopbackPort &) = delete;
    RefusingLoopbackPort &operator=(const RefusingLoopbackPort &) = delete;

    // 0 when no port could be bound.
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

// Whether a connection to the loopback port completes.
inline bool acceptsOnLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Whether the non-blocking connect begun on fd completed within the limit. A listener with a
// backlog of 0 is full once one such connect completed: handshakes after it go unanswered.
inline bool connectCompletes(int fd, int timeoutMs = 5000) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, timeoutMs) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace velmor::test
