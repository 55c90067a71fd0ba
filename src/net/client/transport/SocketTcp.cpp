#include "net/client/transport/SocketTcp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "net/client/NetManager.h"
#include "net/client/base/Errors.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/SocketEngine.h"

namespace velmor::client {
namespace {

std::system_error socketError(int err) {
    return {err, std::system_category()};
}

// A connect refused by policy (firewall rules, sandbox) rather than by the network.
bool isSecurityError(int err) {
    return err == EACCES || err == EPERM;
}

class SecurityError : public std::system_error {
public:
    using std::system_error::system_error;
};

// A poll time-out for a wait of the given seconds, rounded up so it never wakes early.
int waitMilliseconds(double seconds) {
    return static_cast<int>(std::min(std::ceil(seconds * 1000), double(INT_MAX)));
}

} // namespace

ResolvedAddress getIpAddress(const std::string &host) {
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    ResolvedAddress result;
    if (inet_pton(AF_INET, bare.c_str(), result.bytes.data()) == 1) {
        result.family = AF_INET;
        return result;
    }
    if (inet_pton(AF_INET6, bare.c_str(), result.bytes.data()) == 1) {
        result.family = AF_INET6;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (bare.empty() || getaddrinfo(bare.c_str(), nullptr, &hints, &list) != 0 || !list)
        throw ArgumentError("Invalid IPAddress. Address: " + host);
    const addrinfo *v4 = nullptr, *v6 = nullptr;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && !v4)
            v4 = ai;
        if (ai->ai_family == AF_INET6 && !v6)
            v6 = ai;
    }
    const addrinfo *chosen = v4 ? v4 : v6;
    if (chosen == v4 && v4) {
        result.family = AF_INET;
        auto *sin = reinterpret_cast<const sockaddr_in *>(v4->ai_addr);
        std::memcpy(result.bytes.data(), &sin->sin_addr, 4);
    } else if (chosen) {
        result.family = AF_INET6;
        auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(v6->ai_addr);
        std::memcpy(result.bytes.data(), &sin6->sin6_addr, 16);
    }
    freeaddrinfo(list);
    if (!chosen)
        throw ArgumentError("Invalid IPAddress. Address: " + host);
    return result;
}

SocketTcp::SocketTcp(SocketEngine *engine) : ISocket(engine) {}

SocketTcp::~SocketTcp() {
    {
        std::lock_guard lock(_threadLock);
        _closing = true;
    }
    disconnect();
    if (_cancelEvent >= 0)
        eventfd_write(_cancelEvent, 1);
    if (_connectThread.joinable())
        _connectThread.join();
    if (_readerThread.joinable())
        _readerThread.join();
    closeDescriptor();
    if (_cancelEvent >= 0)
        ::close(_cancelEvent);
}

bool SocketTcp::connect() {
    if (!ISocket::connect())
        return false;
    // The engine gives every connection a fresh socket; this one has had its connection.
    if (_connectThread.joinable() || endClaimed()) {
        Logger::error("Calling connect on a socket whose connection has ended");
        return false;
    }
    _cancelEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state = SocketState::Connecting;
    _connectThread = std::thread([this] {
        std::string name = std::string(CONNECT_THREAD_NAME).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        connectProcedure();
    });
    return true;
}

int SocketTcp::resolveAndConnect() {
    ResolvedAddress address = getIpAddress(serverAddress);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.family == AF_INET) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(serverPort);
        std::memcpy(&sin->sin_addr, address.bytes.data(), 4);
        length = sizeof(sockaddr_in);
    } else if (address.family == AF_INET6) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(serverPort);
        std::memcpy(&sin6->sin6_addr, address.bytes.data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        throw ArgumentError("AddressFamily '" + std::to_string(address.family) +
                            "' not supported. Address: " + serverAddress);
    }
    int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw socketError(errno);
    {
        std::lock_guard lock(_syncer);
        if (state != SocketState::Connecting) {
            ::close(fd);
            return -1;
        }
        _connection = fd;
        _descriptor = fd;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 &&
        errno != EINPROGRESS) {
        int err = errno;
        if (isSecurityError(err))
            throw SecurityError(err, std::system_category());
        throw socketError(err);
    }
    return fd;
}

void SocketTcp::connectProcedure() {
    try {
        int fd = resolveAndConnect();
        if (fd < 0)
            return;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {_cancelEvent, POLLIN, 0}};
        // The connect time-out runs on the engine's clock: the wait is taken in the slices the
        // clock asks for (the whole time on the real clock) until the handshake, a cancel or the
        // deadline.
        engine::Clock &clock = _engine->clock();
        const double deadline = clock.now() + NetManager::TIMEOUT_TIME();
        int rc;
        do {
            rc = ::poll(fds, 2, waitMilliseconds(clock.waitSlice(deadline)));
        } while ((rc < 0 && errno == EINTR) || (rc == 0 && clock.now() < deadline));
        if (rc == 0) {
            closeDescriptor();
            Logger::error("Connection error");
            handleException(SocketCode::ExceptionOnConnect);
            return;
        }
        if (fds[1].revents != 0 || state != SocketState::Connecting)
            return; // disconnected meanwhile
        int err = 0;
        socklen_t errLength = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength);
        if (err == ECONNRESET || err == EPIPE) {
            // The server accepted and then reset before this thread looked: the connection was
            // made, and the server ended it.
            if (markConnected()) {
                Logger::error("Receiving failed. SocketException: ", socketError(err));
                handleException(SocketCode::DisconnectByServer);
            }
            return;
        }
        if (err != 0) {
            if (isSecurityError(err))
                throw SecurityError(err, std::system_category());
            throw socketError(err);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!markConnected())
            return;
        std::lock_guard lock(_threadLock);
        if (!_closing)
            _readerThread = std::thread([this, fd] {
                pthread_setname_np(pthread_self(), READER_THREAD_NAME);
                readProcedure(fd);
            });
    } catch (const SecurityError &e) {
        Logger::error("Connection error", e);
        handleException(SocketCode::SecurityExceptionOnConnect);
    } catch (const std::exception &e) {
        if (state != SocketState::Connecting)
            return;
        Logger::error("Connection error", e);
        handleException(SocketCode::ExceptionOnConnect);
    }
}

bool SocketTcp::markConnected() {
    // Connected and the Connect status are one step for the other threads: a writer that sees
    // Connected and fails queues its status after Connect, never before it.
    return _engine->enqueueStatusWhen(
        [this] {
            SocketState expected = SocketState::Connecting;
            return state.compare_exchange_strong(expected, SocketState::Connected);
        },
        SocketCode::Connect);
}

void SocketTcp::readProcedure(int fd) {
    auto closing = [this] {
        SocketState s = state;
        return s == SocketState::Disconnected || s == SocketState::Disconnecting;
    };
    int closeReads = 0;
    auto lastRead = std::chrono::steady_clock::now() - READ_SPIN;
    while (state == SocketState::Connected) {
        // While the owner has more waiting than it can take, this side stops reading: the
        // server's writes then block on TCP flow control instead of filling our memory.
        if (!_engine->waitForQueueRoom([this] { return state != SocketState::Connected; }))
            break;
        if (closeReads >= READ_SPIN_AFTER_CLOSE_READS)
            watchForData(fd, lastRead + READ_SPIN);
        ssize_t received = ::recv(fd, _byteBuffer.data(), _byteBuffer.size(), 0);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (received <= 0) {
            int err = received == 0 ? ECONNRESET : errno;
            if (closing())
                break;
            Logger::error("Receiving failed. SocketException: ", socketError(err));
            handleException(err == ECONNRESET || err == ECONNABORTED
                                ? SocketCode::DisconnectByServer
                                : SocketCode::ExceptionOnReceive);
            break;
        }
        auto now = std::chrono::steady_clock::now();
        closeReads = now - lastRead < READ_SPIN ? closeReads + 1 : 0;
        lastRead = now;
        try {
            _engine->getPacketHandler().onDataRead(std::span<const std::uint8_t>(
                _byteBuffer.data(), static_cast<std::size_t>(received)));
        } catch (const std::exception &e) {
            if (closing())
                break;
            Logger::error("Receiving Exception: ", e);
            handleException(SocketCode::ExceptionOnReceive);
            break;
        }
    }
    disconnect();
}

void SocketTcp::watchForData(int fd, std::chrono::steady_clock::time_point deadline) const {
    pollfd ready{fd, POLLIN, 0};
    while (state == SocketState::Connected) {
        if (::poll(&ready, 1, 0) != 0 || std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

int SocketTcp::connectedDescriptor() {
    int fd;
    {
        std::lock_guard lock(_syncer);
        fd = _connection;
    }
    if (fd < 0 || state != SocketState::Connected) {
        Logger::error("Trying to write to disconnected socket");
        return -1;
    }
    return fd;
}

void SocketTcp::writeFailed(int err) {
    SocketState s = state;
    if (s == SocketState::Disconnected || s == SocketState::Disconnecting)
        return; // this side is closing, or another thread already found the connection over
    Logger::error("General error writing to socket", socketError(err));
    // A write refused because the peer closed or reset is the peer closing.
    handleException(err == EPIPE || err == ECONNRESET ? SocketCode::DisconnectByServer
                                                      : SocketCode::SendError);
}

bool SocketTcp::writeAll(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            writeFailed(errno);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SocketTcp::send(const std::uint8_t *data, std::size_t size) {
    int fd = connectedDescriptor();
    if (fd < 0)
        return false;
    std::lock_guard lock(_writeLock);
    if (!_pendingOut.empty()) {
        bool written = writeAll(fd, _pendingOut.data(), _pendingOut.size());
        _pendingOut.clear();
        if (!written)
            return false;
    }
    return writeAll(fd, data, size);
}

SocketTcp::TryResult SocketTcp::trySend(const std::uint8_t *data, std::size_t size) {
    int fd = connectedDescriptor();
    if (fd < 0)
        return TryResult::Failed;
    std::unique_lock lock(_writeLock, std::try_to_lock);
    if (!lock.owns_lock())
        return TryResult::Busy;
    if (!_pendingOut.empty()) {
        _pendingOut.insert(_pendingOut.end(), data, data + size);
        return TryResult::Partial;
    }
    while (size > 0) {
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written < 0) {
            writeFailed(errno);
            return TryResult::Failed;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (size == 0)
        return TryResult::Sent;
    _pendingOut.assign(data, data + size);
    return TryResult::Partial;
}

bool SocketTcp::disconnect() {
    if (state == SocketState::Disconnected)
        return false;
    // Closing from this side ends the connection without a status; a write or read that fails
    // because of it stays quiet.
    claimEnd();
    state = SocketState::Disconnecting;
    {
        std::lock_guard lock(_syncer);
        if (_connection >= 0) {
            if (::shutdown(_connection, SHUT_RDWR) != 0 && errno != ENOTCONN)
                Logger::error("Disconnect error", socketError(errno));
            _connection = -1;
        }
    }
    if (_cancelEvent >= 0)
        eventfd_write(_cancelEvent, 1);
    state = SocketState::Disconnected;
    _engine->wakeReader();
    return true;
}

void SocketTcp::closeDescriptor() {
    std::lock_guard lock(_syncer);
    if (_descriptor >= 0)
        ::close(_descriptor);
    _descriptor = -1;
    _connection = -1;
}

} // namespace velmor::client
