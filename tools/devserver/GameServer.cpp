#include "devserver/GameServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/Packet.h"

namespace velmor::devserver {
namespace {

using client::ByteArray;
using client::ITObject;
using client::TObject;
using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool quiet = false;
    bool closing = false; // close once out is written
};

struct Scheduled {
    Clock::time_point at;
    int connection;
    std::vector<std::uint8_t> bytes;
};

std::int32_t readLength(const std::uint8_t *p) {
    return static_cast<std::int32_t>((std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 8) | std::uint32_t{p[4]});
}

} // namespace

struct GameServer::Impl {
    int listenFd = -1;
    int wake = -1;
    bool running = true;
    std::map<int, Connection> connections; // by id
    int nextId = 1;
    std::vector<Scheduled> scheduled;
    mutable std::mutex lock; // guards commands, running and frames
    std::vector<std::function<void()>> commands;
    std::vector<std::vector<std::uint8_t>> frames;
};

std::vector<std::uint8_t> GameServer::frame(std::uint8_t action, std::shared_ptr<ITObject> params,
                                            int compressionThreshold) {
    auto payload = TObject::newInstance();
    payload->putByte("a", action);
    if (params)
        payload->putTObject("p", params);
    ByteArray body = payload->toBinary();
    bool compressed = compressionThreshold < body.length();
    if (compressed)
        body.compress();
    ByteArray out;
    out.writeByte(compressed ? 1 : 0);
    out.writeInt(body.length());
    out.writeBytes(body.bytes());
    return out.bytes();
}

GameServer::GameServer(GameServerOptions options, std::uint16_t port)
    : _options(std::move(options)), _impl(std::make_unique<Impl>()) {
    bool v6 = _options.host.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        inet_pton(AF_INET6, _options.host.c_str(), &sin6->sin6_addr);
        length = sizeof *sin6;
    } else {
        auto *sin = reinterpret_cast<sockaddr_in *>(&storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        inet_pton(AF_INET, _options.host.c_str(), &sin->sin_addr);
        length = sizeof *sin;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        ::listen(fd, 1024) != 0) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("game server: cannot listen on " + _options.host + ":" +
                                 std::to_string(port) + ": " + std::strerror(err));
    }
    getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    _impl->listenFd = fd;
    _impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _thread = std::thread([this] { run(); });
}

GameServer::~GameServer() {
    stop();
}

void GameServer::stop() {
    {
        std::lock_guard lock(_impl->lock);
        _impl->running = false;
    }
    eventfd_write(_impl->wake, 1);
    if (_thread.joinable())
        _thread.join();
    for (auto &[id, c] : _impl->connections)
        ::close(c.fd);
    _impl->connections.clear();
    _open = 0;
    if (_impl->listenFd >= 0)
        ::close(_impl->listenFd);
    _impl->listenFd = -1;
    if (_impl->wake >= 0)
        ::close(_impl->wake);
    _impl->wake = -1;
}

void GameServer::pushEvent(const std::string &command, std::shared_ptr<ITObject> params) {
    auto p = TObject::newInstance();
    p->putString("$c", command);
    if (params)
        p->putTObject("$p", params);
    sendRaw(frame(client::ACTION_EVENT, p, _options.compressionThreshold));
}

void GameServer::sendRaw(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(_impl->lock);
        _impl->commands.push_back([this, bytes = std::move(bytes)] {
            for (auto &[id, c] : _impl->connections)
                c.out.insert(c.out.end(), bytes.begin(), bytes.end());
        });
    }
    eventfd_write(_impl->wake, 1);
}

void GameServer::closeAll() {
    {
        std::lock_guard lock(_impl->lock);
        _impl->commands.push_back([this] {
            for (auto &[id, c] : _impl->connections)
                c.closing = true;
        });
    }
    eventfd_write(_impl->wake, 1);
}

std::vector<std::vector<std::uint8_t>> GameServer::receivedFrames() const {
    std::lock_guard lock(_impl->lock);
    return _impl->frames;
}

void GameServer::run() {
    Impl &s = *_impl;
    auto queue = [&](Connection &c, const std::vector<std::uint8_t> &bytes) {
        c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    };
    auto respond = [&](int connectionId, Connection &c, int gid, int result,
                       std::shared_ptr<ITObject> params, int delayMs, bool split) {
        auto p = TObject::newInstance();
        p->putInt("$r", result);
        p->putInt("$gi", gid);
        if (params)
            p->putTObject("$p", params);
        auto bytes = frame(client::ACTION_OPERATION, p, _options.compressionThreshold);
        auto at = Clock::now() + std::chrono::milliseconds(delayMs);
        if (split) {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                s.scheduled.push_back(
                    {at + std::chrono::milliseconds(i), connectionId, {bytes[i]}});
        } else if (delayMs > 0) {
            s.scheduled.push_back({at, connectionId, bytes});
        } else {
            queue(c, bytes);
        }
    };
    auto intParam = [](const std::shared_ptr<ITObject> &params, const char *key, int fallback) {
        if (!params || !params->containsKey(key))
            return fallback;
        const auto &value = params->get(key).getObject();
        if (auto *i = std::get_if<std::int32_t>(&value))
            return static_cast<int>(*i);
        if (auto *l = std::get_if<std::int64_t>(&value))
            return static_cast<int>(*l);
        return fallback;
    };
    auto handleRequest = [&](int id, Connection &c, const std::shared_ptr<ITObject> &p) {
        ++_requests;
        std::string command = p ? p->getString("$c").value_or("") : "";
        int gid = p && p->containsKey("$gi") ? p->getInt("$gi") : 0;
        std::shared_ptr<ITObject> params = p ? p->getTObject("$p") : nullptr;
        if (log)
            log("request " + command + " gid=" + std::to_string(gid));
        if (command == "silent")
            return;
        if (command == "close" || command == "reset") {
            if (command == "reset") {
                linger hard{1, 0};
                setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            c.out.clear();
            c.closing = true;
            return;
        }
        if (command == "badlength") {
            queue(c, {0x00, 0xFF, 0xFF, 0xFF, 0xFF});
            return;
        }
        if (command == "garbage")
            queue(c, {0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x00});
        if (command == "noaction") {
            auto body = TObject::newInstance();
            body->putInt("x", 1);
            ByteArray bytes = body->toBinary();
            ByteArray out;
            out.writeByte(0);
            out.writeInt(bytes.length());
            out.writeBytes(bytes.bytes());
            queue(c, out.bytes());
        }
        int result = command == "result" ? intParam(params, "code", 0) : 0;
        if (command == "nop")
            params = nullptr;
        if (command == "quiet")
            c.quiet = true;
        int delay = command == "delay" ? intParam(params, "ms", 0) : 0;
        respond(id, c, gid, result, params, delay, command == "split");
        if (command == "push") {
            int count = intParam(params, "count", 1);
            std::string eventCommand = params && params->containsKey("cmd")
                                           ? params->getString("cmd").value_or("push")
                                           : "push";
            std::shared_ptr<ITObject> eventParams = params ? params->getTObject("p") : nullptr;
            for (int i = 0; i < count; ++i) {
                auto e = TObject::newInstance();
                e->putString("$c", eventCommand);
                if (eventParams)
                    e->putTObject("$p", eventParams);
                queue(c, frame(client::ACTION_EVENT, e, _options.compressionThreshold));
            }
        }
    };
    auto handleFrame = [&](int id, Connection &c, const std::uint8_t *data, std::size_t size) {
        if (_options.recordFrames) {
            std::lock_guard lock(s.lock);
            s.frames.emplace_back(data, data + size);
        }
        ByteArray body(data + 5, size - 5);
        if (data[0] != 0)
            body.uncompress();
        auto obj = TObject::newFromBinaryData(body);
        std::uint8_t action = obj->getByte("a");
        if (action == client::ACTION_PING_PONG) {
            ++_pings;
            if (!_options.answerPings || c.quiet)
                return;
            auto pong = frame(client::ACTION_PING_PONG, nullptr, _options.compressionThreshold);
            if (_options.pongDelayMs > 0)
                s.scheduled.push_back(
                    {Clock::now() + std::chrono::milliseconds(_options.pongDelayMs), id, pong});
            else
                queue(c, pong);
        } else if (action == client::ACTION_OPERATION) {
            handleRequest(id, c, obj->getTObject("p"));
        }
    };

    std::vector<pollfd> fds;
    std::vector<int> ids;
    std::uint8_t chunk[65536];
    while (true) {
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(s.lock);
            if (!s.running)
                return;
            commands.swap(s.commands);
        }
        for (auto &command : commands)
            command();
        auto now = Clock::now();
        int timeoutMs = 1000;
        for (auto it = s.scheduled.begin(); it != s.scheduled.end();) {
            if (it->at <= now) {
                auto found = s.connections.find(it->connection);
                if (found != s.connections.end())
                    queue(found->second, it->bytes);
                it = s.scheduled.erase(it);
            } else {
                auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(it->at - now).count();
                timeoutMs = std::min<int>(timeoutMs, static_cast<int>(wait) + 1);
                ++it;
            }
        }
        for (auto it = s.connections.begin(); it != s.connections.end();) {
            if (it->second.closing && it->second.out.empty()) {
                ::close(it->second.fd);
                --_open;
                it = s.connections.erase(it);
            } else {
                ++it;
            }
        }
        fds.assign({{s.listenFd, POLLIN, 0}, {s.wake, POLLIN, 0}});
        ids.assign({0, 0});
        for (auto &[id, c] : s.connections) {
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents) {
            eventfd_t drained;
            eventfd_read(s.wake, &drained);
        }
        if (fds[0].revents & POLLIN) {
            while (true) {
                int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                ++_accepted;
                if (_options.closeOnAccept) {
                    ::close(fd);
                    continue;
                }
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                s.connections[s.nextId++].fd = fd;
                ++_open;
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            auto found = s.connections.find(ids[i]);
            if (found == s.connections.end())
                continue;
            Connection &c = found->second;
            bool drop = false;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
                    drop = true;
                } else if (got > 0) {
                    c.in.insert(c.in.end(), chunk, chunk + got);
                    std::size_t offset = 0;
                    while (!drop && c.in.size() - offset >= 5) {
                        std::int32_t length = readLength(c.in.data() + offset);
                        if (length < 0) {
                            drop = true;
                            break;
                        }
                        if (c.in.size() - offset < 5 + static_cast<std::size_t>(length))
                            break;
                        try {
                            handleFrame(ids[i], c, c.in.data() + offset, 5 + length);
                        } catch (const std::exception &e) {
                            if (log)
                                log(std::string("bad frame: ") + e.what());
                        }
                        offset += 5 + static_cast<std::size_t>(length);
                    }
                    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(offset));
                }
            }
            if (!drop && !c.out.empty()) {
                ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    c.out.erase(c.out.begin(), c.out.begin() + sent);
                else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    drop = true;
            }
            if (drop) {
                ::close(c.fd);
                --_open;
                s.connections.erase(found);
            }
        }
    }
}

} // namespace velmor::devserver
