/*
 * Runs a scripted game server over TCP: clients send framed TObject requests, and the command name
 * picks the answer, including deliberately broken ones. The constructor binds the socket and
 * starts one thread per Loop; the first loop accepts connections and deals them out. From then on
 * a connection belongs to one loop, and other threads reach it by posting commands. Bytes go from
 * recv into Connection::in, through handleInput, handleFrame and handleRequest into
 * Connection::out or the schedule, and flush sends them. The threads must be joined before stop
 * closes what they own.
 */
#include "devserver/GameServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/Packet.h"

namespace velmor::devserver {
namespace {

using client::ByteArray;
using client::ITObject;
using client::TObject;
using Clock = std::chrono::steady_clock;

// in keeps an incomplete frame until the rest arrives; out keeps what the socket has not taken
// yet.
struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    // Set by the "quiet" command; from then on pings are counted but get no pong.
    bool quiet = false;
    bool closing = false; // close once out is written
    bool touched = false; // on the loop's list of connections to flush
    // The epoll mask last registered, so that flush calls epoll_ctl only when it changes.
    std::uint32_t interest = 0;
};

// Bytes to queue at a later time. The connection is named by id, since it may be gone by then; the
// bytes are then dropped.
struct Scheduled {
    Clock::time_point at;
    int connection;
    std::vector<std::uint8_t> bytes;
};

// Reads the big-endian length behind the flag byte p[0], so p needs five readable bytes. 00 00 00
// 01 02 gives 258, and 00 FF FF FF FF gives -1.
std::int32_t readLength(const std::uint8_t *p) {
    return static_cast<std::int32_t>((std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 8) | std::uint32_t{p[4]});
}

constexpr std::uint64_t LISTEN_KEY = 0;
constexpr std::uint64_t WAKE_KEY = 1;
constexpr int FIRST_ID = 2;          // epoll keys below are the listening socket and the wake
constexpr int EVENTS_PER_WAIT = 256; // epoll events taken per wake-up
constexpr int READS_PER_WAKE = 16;   // reads of one connection per wake-up, for fairness
constexpr std::size_t READ_CHUNK = 65536;

} // namespace

// One event-loop thread and the connections it owns. Only its thread touches the connections;
// other threads reach it through commands.
struct GameServer::Loop {
    int epoll = -1;
    int wake = -1;
    std::unordered_map<int, Connection> connections; // by id
    // Ids count up and are not reused, so a late event or scheduled reply cannot reach a newer
    // connection that got the same descriptor.
    int nextId = FIRST_ID;
    std::vector<Scheduled> scheduled;
    // Ids with output to send or a close due.
    std::vector<int> touched;
    std::mutex lock; // guards commands
    std::vector<std::function<void(Loop &)>> commands;
    // Counted on the loop's thread and read from others, hence atomic.
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> pings{0};

    ~Loop() {
        for (auto &[id, c] : connections)
            ::close(c.fd);
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
    }

    // Runs the command on the loop's thread at its next turn. It is stored before the wake-up is
    // written: if run has already emptied the list, wake is readable and the coming epoll_wait
    // returns at once.
    void post(std::function<void(Loop &)> command) {
        {
            std::lock_guard guard(lock);
            commands.push_back(std::move(command));
        }
        eventfd_write(wake, 1);
    }
};

struct GameServer::Impl {
    int listenFd = -1;
    std::atomic<bool> running{true};
    std::vector<std::unique_ptr<Loop>> loops;
    std::size_t nextLoop = 0; // accepting thread only
    mutable std::mutex lock;  // guards frames
    // Whole frames with their five header bytes, kept only when recordFrames is set.
    std::vector<std::vector<std::uint8_t>> frames;
    // Keeps log calls from different loops from overlapping.
    std::mutex logLock;

    void postAll(const std::function<void(Loop &)> &command) {
        for (auto &loop : loops)
            loop->post(command);
    }
};

// Builds a flag byte, a length and a body; the body is an object with the action under "a" and the
// optional params under "p".
std::vector<std::uint8_t> GameServer::frame(std::uint8_t action, std::shared_ptr<ITObject> params,
                                            int compressionThreshold) {
    auto payload = TObject::newInstance();
    payload->putByte("a", action);
    if (params)
        payload->putTObject("p", params);
    ByteArray body = payload->toBinary();
    // Compares the plain size: with a threshold of 1024, a body of 1024 bytes stays plain and one
    // of 1025 is compressed.
    bool compressed = compressionThreshold < body.length();
    if (compressed)
        body.compress();
    ByteArray out;
    out.writeByte(compressed ? 1 : 0);
    // The length counts the body as sent, so it must be taken after compress.
    out.writeInt(body.length());
    out.writeBytes(body.bytes());
    return out.bytes();
}

GameServer::GameServer(GameServerOptions options, std::uint16_t port)
    : _options(std::move(options)), _impl(std::make_unique<Impl>()) {
    bool v6 = _options.host.find(':') != std::string::npos;
    // Non-blocking, because the accept loop in run ends when accept4 finds nothing more.
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Lets a restarted server bind the port while old connections are still in TIME_WAIT.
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
        // Saved first, since close may change errno before the message is built.
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("game server: cannot listen on " + _options.host + ":" +
                                 std::to_string(port) + ": " + std::strerror(err));
    }
    // With port 0 the kernel chooses the port, so the real one is read back.
    getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    _impl->listenFd = fd;
    // hardware_concurrency may return 0, hence the floor of one; without a loop nothing would
    // accept.
    int loops = _options.loops > 0
                    ? _options.loops
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    loops = std::min(loops, MAX_LOOPS);
    for (int i = 0; i < loops; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event wake{EPOLLIN, {.u64 = WAKE_KEY}};
        epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &wake);
        // Only the first loop watches the listening socket, which is why nextLoop needs no lock.
        if (i == 0) {
            epoll_event listening{EPOLLIN, {.u64 = LISTEN_KEY}};
            epoll_ctl(loop->epoll, EPOLL_CTL_ADD, fd, &listening);
        }
        _impl->loops.push_back(std::move(loop));
    }
    // Started once the list of loops is complete, because the accepting thread indexes it without
    // a lock.
    for (auto &loop : _impl->loops)
        _threads.emplace_back([this, l = loop.get()] { run(*l); });
}

GameServer::~GameServer() {
    stop();
}

// A second call finds the lists empty and the socket at -1, so the destructor may follow an
// explicit stop.
void GameServer::stop() {
    _impl->running = false;
    // Without this a loop could sit in epoll_wait for up to a second before it looked at running
    // again.
    for (auto &loop : _impl->loops)
        eventfd_write(loop->wake, 1);
    for (auto &thread : _threads)
        if (thread.joinable())
            thread.join();
    _threads.clear();
    // The threads have been joined, so the loops' maps and lists can be used from here without
    // locks.
    for (auto &loop : _impl->loops) {
        // Connections handed over as the loops stopped are still in their commands.
        for (auto &command : loop->commands)
            command(*loop);
        loop->commands.clear();
        for (auto &[id, c] : loop->connections)
            ::close(c.fd);
        loop->connections.clear();
    }
    _open = 0;
    if (_impl->listenFd >= 0)
        ::close(_impl->listenFd);
    _impl->listenFd = -1;
}

int GameServer::loopCount() const {
    return static_cast<int>(_impl->loops.size());
}

// The counters are read one after another, so under load the sum is not a snapshot of one moment.
std::uint64_t GameServer::requestCount() const {
    std::uint64_t n = 0;
    for (const auto &loop : _impl->loops)
        n += loop->requests;
    return n;
}

std::uint64_t GameServer::pingCount() const {
    std::uint64_t n = 0;
    for (const auto &loop : _impl->loops)
        n += loop->pings;
    return n;
}

// Frames the event once, with the command under "$c" and the params under "$p", and queues the
// same bytes on each connection.
void GameServer::pushEvent(const std::string &command, std::shared_ptr<ITObject> params) {
    auto p = TObject::newInstance();
    p->putString("$c", command);
    if (params)
        p->putTObject("$p", params);
    sendRaw(frame(client::ACTION_EVENT, p, _options.compressionThreshold));
}

namespace {

// Lists a connection for the next flush, at most once. Whoever fills out or sets closing must see
// to this call, or the change waits for some later event.
void touch(std::vector<int> &touched, int id, Connection &c) {
    if (!c.touched) {
        c.touched = true;
        touched.push_back(id);
    }
}

} // namespace

// Adds no framing, so the bytes may be part of a frame or no frame at all. The loops share one
// read-only copy, and the call returns without waiting for the sends.
void GameServer::sendRaw(std::vector<std::uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    _impl->postAll([shared](Loop &loop) {
        for (auto &[id, c] : loop.connections) {
            c.out.insert(c.out.end(), shared->begin(), shared->end());
            touch(loop.touched, id, c);
        }
    });
}

// Marks the connections instead of closing them, so flush first sends what they have queued.
void GameServer::closeAll() {
    _impl->postAll([](Loop &loop) {
        for (auto &[id, c] : loop.connections) {
            c.closing = true;
            touch(loop.touched, id, c);
        }
    });
}

std::vector<std::vector<std::uint8_t>> GameServer::receivedFrames() const {
    std::lock_guard lock(_impl->lock);
    return _impl->frames;
}

// Must run on the loop's own thread, or in stop after the join, because it changes the map without
// a lock.
void GameServer::adopt(Loop &loop, int fd) {
    int id = loop.nextId++;
    Connection &c = loop.connections[id];
    c.fd = fd;
    c.interest = EPOLLIN;
    epoll_event event{EPOLLIN, {.u64 = static_cast<std::uint64_t>(id)}};
    epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event);
    ++_open;
}

// Each turn runs posted commands, queues scheduled bytes that are due, flushes, waits for events,
// handles them and flushes again. Returning ends the thread.
void GameServer::run(Loop &s) {
    Impl &server = *_impl;
    // Only appends; the connection must still be touched, which the event loop does after its
    // reads.
    auto queue = [&](Connection &c, const std::vector<std::uint8_t> &bytes) {
        c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    };
    // Sends the request's own "$gi" back beside the result "$r", so the client can match reply and
    // request.
    auto respond = [&](int connectionId, Connection &c, int gid, int result,
                       std::shared_ptr<ITObject> params, int delayMs, bool split) {
        auto p = TObject::newInstance();
        p->putInt("$r", result);
        p->putInt("$gi", gid);
        if (params)
            p->putTObject("$p", params);
        auto bytes = frame(client::ACTION_OPERATION, p, _options.compressionThreshold);
        auto at = Clock::now() + std::chrono::milliseconds(delayMs);
        // One byte per millisecond: a 40-byte reply is spread from at to at + 39 ms, so the client
        // has to join the frame from pieces.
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
    // Takes a 32-bit or 64-bit integer; a missing key or another type gives the fallback.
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
    // A command without a branch here is answered with result 0 and its own params.
    auto handleRequest = [&](int id, Connection &c, const std::shared_ptr<ITObject> &p) {
        ++s.requests;
        std::string command = p ? p->getString("$c").value_or("") : "";
        int gid = p && p->containsKey("$gi") ? p->getInt("$gi") : 0;
        std::shared_ptr<ITObject> params = p ? p->getTObject("$p") : nullptr;
        if (log) {
            std::lock_guard guard(server.logLock);
            log("request " + command + " gid=" + std::to_string(gid));
        }
        if (command == "silent")
            return;
        if (command == "close" || command == "reset") {
            if (command == "reset") {
                // Linger with zero seconds makes close send a reset instead of an orderly end.
                linger hard{1, 0};
                setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            // Drops answers still queued from earlier requests; with out empty, the next flush
            // closes the connection.
            c.out.clear();
            c.closing = true;
            return;
        }
        if (command == "badlength") {
            queue(c, {0x00, 0xFF, 0xFF, 0xFF, 0xFF});
            return;
        }
        // The length says 3 and three bytes follow, so the framing holds and the client can still
        // find the normal reply behind it.
        if (command == "garbage")
            queue(c, {0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x00});
        // A well-framed object without the "a" key that frame puts in; the normal reply follows
        // it.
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
        // The reply is already queued, so it arrives first: a count of 3 gives one reply and then
        // three equal events.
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
    // Takes one whole frame, header included. Exceptions pass to handleInput, and actions other
    // than the two below are ignored.
    auto handleFrame = [&](int id, Connection &c, const std::uint8_t *data, std::size_t size) {
        // Recorded before decoding, so frames that fail to decode are kept too.
        if (_options.recordFrames) {
            std::lock_guard lock(server.lock);
            server.frames.emplace_back(data, data + size);
        }
        ByteArray body(data + 5, size - 5);
        if (data[0] != 0)
            body.uncompress();
        auto obj = TObject::newFromBinaryData(body);
        std::uint8_t action = obj->getByte("a");
        if (action == client::ACTION_PING_PONG) {
            ++s.pings;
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
    // Handles every whole frame in c.in; false when the stream cannot go on.
    auto handleInput = [&](int id, Connection &c) {
        // Whole frames are stepped over and erased together at the end. Of 30 bytes holding frames
        // of 12 and 10, offset reaches 22 and 8 bytes stay for the next read.
        std::size_t offset = 0;
        bool sound = true;
        while (c.in.size() - offset >= 5) {
            std::int32_t length = readLength(c.in.data() + offset);
            // Must come before the size test: cast to size_t, a negative length would become huge.
            // The stream has no marker to find the next frame by, so the caller drops the
            // connection.
            if (length < 0 || length > MAX_FRAME_PAYLOAD) {
                sound = false;
                break;
            }
            if (c.in.size() - offset < 5 + static_cast<std::size_t>(length))
                break;
            try {
                handleFrame(id, c, c.in.data() + offset, 5 + static_cast<std::size_t>(length));
            } catch (const std::exception &e) {
                if (log) {
                    std::lock_guard guard(server.logLock);
                    log(std::string("bad frame: ") + e.what());
                }
            }
            // Also passes a frame that failed to decode; its length still tells where the next one
            // starts.
            offset += 5 + static_cast<std::size_t>(length);
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(offset));
        return sound;
    };
    // Ends the life of the Connection, so callers must not use the iterator or a reference to it
    // afterwards.
    auto drop = [&](std::unordered_map<int, Connection>::iterator found) {
        ::close(found->second.fd); // also leaves the epoll set
        --_open;
        s.connections.erase(found);
    };
    // One send of what is queued; false when the connection failed.
    auto sendQueued = [](Connection &c) {
        if (c.out.empty())
            return true;
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default
        // ends the process.
        ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent > 0)
            c.out.erase(c.out.begin(), c.out.begin() + sent);
        // EAGAIN means that the socket buffer is full; the bytes stay in out for a later turn.
        return sent >= 0 || errno == EAGAIN || errno == EINTR;
    };
    // Writes what a connection has queued; closes it when that is due.
    auto flush = [&](int id) {
        auto found = s.connections.find(id);
        if (found == s.connections.end())
            return;
        Connection &c = found->second;
        c.touched = false;
        if (!sendQueued(c))
            return drop(found);
        if (c.closing && c.out.empty())
            return drop(found);
        // Reading pauses while MAX_PENDING_OUTPUT bytes or more wait, so a client that does not
        // read cannot keep adding answers. EPOLLOUT is set only while bytes wait, since a writable
        // socket would otherwise wake the loop on each turn.
        std::uint32_t interest =
            (c.out.size() < MAX_PENDING_OUTPUT ? EPOLLIN : 0u) | (c.out.empty() ? 0u : EPOLLOUT);
        if (interest != c.interest) {
            c.interest = interest;
            epoll_event event{interest, {.u64 = static_cast<std::uint64_t>(id)}};
            epoll_ctl(s.epoll, EPOLL_CTL_MOD, c.fd, &event);
        }
    };

    std::vector<epoll_event> events(EVENTS_PER_WAIT);
    std::vector<std::uint8_t> chunk(READ_CHUNK);
    while (server.running) {
        // Swapped out under the lock and run without it, so a command may itself post.
        std::vector<std::function<void(Loop &)>> commands;
        {
            std::lock_guard lock(s.lock);
            commands.swap(s.commands);
        }
        for (auto &command : commands)
            command(s);
        auto now = Clock::now();
        int timeoutMs = 1000;
        // The list is not sorted by time, so each turn looks through it whole. Due entries are
        // queued in list order, which keeps split bytes in sequence.
        for (auto it = s.scheduled.begin(); it != s.scheduled.end();) {
            if (it->at <= now) {
                auto found = s.connections.find(it->connection);
                if (found != s.connections.end()) {
                    queue(found->second, it->bytes);
                    touch(s.touched, it->connection, found->second);
                }
                it = s.scheduled.erase(it);
            } else {
                auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(it->at - now).count();
                // The cast cuts off the fraction: 2.7 ms left gives 2, and the added 1 keeps the
                // loop from waking early and spinning.
                timeoutMs = std::min<int>(timeoutMs, static_cast<int>(wait) + 1);
                ++it;
            }
        }
        // Output from commands and the schedule goes out before the wait, or it would sit there
        // until the next wake-up.
        std::vector<int> touched;
        touched.swap(s.touched);
        for (int id : touched)
            flush(id);
        int ready = epoll_wait(s.epoll, events.data(), EVENTS_PER_WAIT, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return;
        for (int e = 0; e < ready; ++e) {
            std::uint64_t key = events[e].data.u64;
            if (key == WAKE_KEY) {
                eventfd_t drained;
                // Resets the counter, or wake would stay readable and end each wait at once. The
                // commands run at the top of the next turn.
                eventfd_read(s.wake, &drained);
                continue;
            }
            if (key == LISTEN_KEY) {
                while (true) {
                    int fd =
                        ::accept4(server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0)
                        break;
                    ++_accepted;
                    if (_options.closeOnAccept) {
                        ::close(fd);
                        continue;
                    }
                    int one = 1;
                    // Turns off Nagle's algorithm, so small frames do not wait for earlier ones to
                    // be acknowledged.
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // Round robin: with 3 loops, four connections go to loops 0, 1, 2 and 0.
                    // Another loop's map belongs to its thread, so the descriptor is passed on as
                    // a command.
                    Loop &target = *server.loops[server.nextLoop++ % server.loops.size()];
                    if (&target == &s)
                        adopt(s, fd);
                    else
                        target.post([this, fd](Loop &loop) { adopt(loop, fd); });
                }
                continue;
            }
            int id = static_cast<int>(key);
            auto found = s.connections.find(id);
            if (found == s.connections.end())
                continue;
            Connection &c = found->second;
            bool lost = false;
            // Hang-up and error are reported even when not asked for; reading on first collects
            // data that came before the end.
            if ((events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (c.interest & EPOLLIN)) {
                for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
                    ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), 0);
                    if (got < 0 && (errno == EAGAIN || errno == EINTR))
                        break;
                    // 0 means that the peer has closed its side; what is still in out at that
                    // point is not sent.
                    if (got <= 0) {
                        lost = true;
                        break;
                    }
                    // What earlier reads of this wake-up answered goes out before this one is
                    // handled, as it would had they come in separate wake-ups.
                    if (reads > 0 && !sendQueued(c)) {
                        lost = true;
                        break;
                    }
                    c.in.insert(c.in.end(), chunk.data(), chunk.data() + got);
                    if (!handleInput(id, c)) {
                        lost = true;
                        break;
                    }
                    if (static_cast<std::size_t>(got) < chunk.size() ||
                        c.out.size() >= MAX_PENDING_OUTPUT)
                        break; // drained for now, or the answers are piling up unread
                }
            } else if (events[e].events & (EPOLLHUP | EPOLLERR)) {
                // Not reading while output piles up: a failed peer shows as a failed send.
                if (c.out.empty())
                    lost = true;
            }
            if (lost) {
                drop(found);
                continue;
            }
            // Touched even with nothing queued, because flush also carries out a due close and
            // updates the epoll mask.
            touch(s.touched, id, c);
        }
        // Sends this batch's answers before the next wait.
        touched.clear();
        touched.swap(s.touched);
        for (int id : touched)
            flush(id);
    }
}

} // namespace velmor::devserver
