#pragma once
// A game server peer that the test drives by hand on loopback: it accepts one connection, reads
// the client's frames and writes whatever bytes the test wants, including broken ones.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "devserver/GameServer.h"
#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/Packet.h"

namespace velmor::faults {

using Bytes = std::vector<std::uint8_t>;

class RawPeer {
public:
    // port 0 takes a free port.
    explicit RawPeer(int backlog = 4, std::uint16_t port = 0) {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(_listener, reinterpret_cast<sockaddr *>(&addr), length);
        ::listen(_listener, backlog);
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&addr), &length);
        _port = ntohs(addr.sin_port);
    }
    ~RawPeer() {
        closeConnection();
        ::close(_listener);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    std::uint16_t port() const { return _port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
    int listener() const { return _listener; }

    bool accept(int timeoutMs = 5000) {
        pollfd p{_listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        closeConnection();
        _fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return _fd >= 0;
    }

    void write(const Bytes &bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    // FIN: the client sees an orderly close.
    void closeConnection() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }
    // RST: the client sees the connection reset.
    void resetConnection() {
        if (_fd >= 0) {
            linger abort{1, 0};
            ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        closeConnection();
    }
    int connection() const { return _fd; }
    // Whether a connection is waiting to be accepted, after at most timeoutMs.
    bool pendingConnection(int timeoutMs) const {
        pollfd p{_listener, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    // The next whole frame from the client, decoded; nullptr on time-out or close.
    std::shared_ptr<client::TObject> readPacket(int timeoutMs = 5000) {
        Bytes header;
        if (!readExactly(5, header, timeoutMs))
            return nullptr;
        std::int32_t length = (header[1] << 24) | (header[2] << 16) | (header[3] << 8) | header[4];
        Bytes payload;
        if (length < 0 || !readExactly(static_cast<std::size_t>(length), payload, timeoutMs))
            return nullptr;
        client::ByteArray data(std::move(payload));
        if (header[0] != 0)
            data.uncompress();
        return client::TObject::newFromBinaryData(data);
    }

    // Request ids of the next `count` requests, answering nothing and counting pings passed.
    std::vector<int> readRequests(int count, int timeoutMs = 5000) {
        std::vector<int> ids;
        while (static_cast<int>(ids.size()) < count) {
            auto packet = readPacket(timeoutMs);
            if (!packet)
                break;
            if (packet->getByte("a") == client::ACTION_PING_PONG) {
                ++pingsSeen;
                continue;
            }
            auto p = packet->getTObject("p");
            ids.push_back(p->containsKey("$gi") ? p->getInt("$gi") : 0);
        }
        return ids;
    }

    int pingsSeen = 0;

private:
    bool readExactly(std::size_t count, Bytes &out, int timeoutMs) {
        out.resize(count);
        std::size_t done = 0;
        while (done < count) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return false;
            ssize_t n = ::recv(_fd, out.data() + done, count - done, 0);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int _listener = -1;
    int _fd = -1;
    std::uint16_t _port = 0;
};

// Frames as the game server writes them.
inline Bytes responseFrame(int gid, const std::string &json, int result = 0) {
    auto p = client::TObject::newInstance();
    p->putInt("$r", result);
    p->putInt("$gi", gid);
    p->putTObject("$p", client::TObject::newFromJson(json));
    return devserver::GameServer::frame(client::ACTION_OPERATION, p, 100);
}

inline Bytes eventFrame(const std::string &command, const std::string &json) {
    auto p = client::TObject::newInstance();
    p->putString("$c", command);
    p->putTObject("$p", client::TObject::newFromJson(json));
    return devserver::GameServer::frame(client::ACTION_EVENT, p, 100);
}

inline Bytes pongFrame() {
    return devserver::GameServer::frame(client::ACTION_PING_PONG, nullptr, 100);
}

// A frame header with any flag and length, then the given payload bytes.
inline Bytes rawFrame(std::uint8_t flag, std::int32_t length, const std::string &payload = {}) {
    auto v = static_cast<std::uint32_t>(length);
    Bytes bytes{flag, std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                std::uint8_t(v)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace velmor::faults
