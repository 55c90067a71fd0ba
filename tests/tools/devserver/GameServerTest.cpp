// The dev game server on loopback, driven by raw sockets: answers come back in request order on
// every connection whichever loop owns it, requests sent in one write are answered whole, and a
// hostile frame length closes the connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "devserver/GameServer.h"
#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/Packet.h"
#include "support/Wait.h"

namespace velmor::devserver {
namespace {

using client::ByteArray;
using client::TObject;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// Bounds each single poll in fill() and each waitFor(). A next() that gets its frame in several
// pieces can therefore take longer in total.
constexpr auto WAIT = std::chrono::seconds(10);

// One decoded message: the "a" byte and the "p" object of the frame's outer object.
struct Frame {
    std::uint8_t action = 0;
    std::shared_ptr<client::ITObject> params;
};

// A blocking client that owns its socket. fill() appends what arrives to _in, and next() cuts
// whole frames off its front, so neither split nor joined frames disturb the tests.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(_fd); }
    bool connected() const { return _connected; }

    // Sends everything in one call and reports a short send as failure. MSG_NOSIGNAL turns a write
    // to a closed connection into an error return instead of a SIGPIPE that would end the test
    // program.
    bool write(const Bytes &bytes) {
        return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The next whole frame, or nothing when the connection closed or time ran out.
    std::optional<Frame> next() {
        while (true) {
            // A frame starts with 5 bytes: a flag, then the body's length in 4 bytes, highest
            // first. Length bytes 0, 0, 1, 2 mean 1 * 256 + 2 = 258. Each byte is widened before
            // its shift, so the top one can't overflow an int.
            if (_in.size() >= 5) {
                std::size_t length = (std::size_t{_in[1]} << 24) | (std::size_t{_in[2]} << 16) |
                                     (std::size_t{_in[3]} << 8) | std::size_t{_in[4]};
                // The frame is taken only when its whole body is here; until then the loop goes on
                // reading.
                if (_in.size() >= 5 + length) {
                    ByteArray body(_in.data() + 5, length);
                    // A flag other than 0 marks a compressed body.
                    if (_in[0] != 0)
                        body.uncompress();
                    // Removes just this frame. Bytes of the next one, which often arrive in the
                    // same read, stay for the next call.
                    _in.erase(_in.begin(), _in.begin() + static_cast<std::ptrdiff_t>(5 + length));
                    auto obj = TObject::newFromBinaryData(body);
                    return Frame{obj->getByte("a"), obj->getTObject("p")};
                }
            }
            if (!fill())
                return std::nullopt;
        }
    }

    // True when the server closed the connection (EOF or reset) within the wait.
    bool closedByServer() {
        // Reads until nothing more comes, so answers still on their way don't hide the close. A
        // time-out also ends the loop but leaves _eof unset, and the result is then false.
        while (fill()) {
        }
        return _eof;
    }

private:
    // Waits for one batch of bytes and appends it to _in. False means a time-out or the end of the
    // connection; only the latter sets _eof, which is how closedByServer() tells them apart.
    bool fill() {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WAIT).count())) <= 0)
            return false;
        std::uint8_t chunk[65536];
        ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
        // 0 is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (got <= 0) {
            _eof = true;
            return false;
        }
        _in.insert(_in.end(), chunk, chunk + got);
        return true;
    }

    int _fd = -1;
    bool _connected = false;
    bool _eof = false;
    Bytes _in;
};

// Builds a request frame: the command in "$c", the request's number in "$gi", which the answer
// carries back, and the parameters in "$p". With null parameters "$p" is left out altogether.
Bytes request(const std::string &command, int gid, std::shared_ptr<client::ITObject> params) {
    auto p = TObject::newInstance();
    p->putString("$c", command);
    p->putInt("$gi", gid);
    if (params)
        p->putTObject("$p", params);
    return GameServer::frame(client::ACTION_OPERATION, p, 100);
}

// Applies this file's longer limit in place of the helper's default of 5 seconds.
bool waitFor(const std::function<bool()> &done) {
    return done() || velmor::test::waitUntil(done, WAIT);
}

TEST(GameServerLoopsTest, LoopCountFollowsTheOptionWithinItsLimit) {
    // The last value lies above the limit and must be cut down to MAX_LOOPS; the others are kept
    // as asked.
    for (int asked : {1, 2, GameServer::MAX_LOOPS, GameServer::MAX_LOOPS + 5}) {
        SCOPED_TRACE(asked);
        GameServerOptions options;
        options.loops = asked;
        GameServer server(options);
        EXPECT_EQ(server.loopCount(), std::min(asked, GameServer::MAX_LOOPS));
    }
    // With default options the exact count isn't fixed here, so only its range is checked.
    GameServer byCores;
    EXPECT_GE(byCores.loopCount(), 1);
    EXPECT_LE(byCores.loopCount(), GameServer::MAX_LOOPS);
}

// Many connections over three loops, each sending a burst of requests in one write: every
// connection gets all its answers, its own, in order, with the events of its push right after the
// push's answer, and a server-wide event reaches every connection once.
TEST(GameServerLoopsTest, BurstsOnEveryLoopAreAnsweredInRequestOrder) {
    // Seven connections on three loops put at least three on one of them, so sharing a loop is
    // covered however they are spread.
    constexpr int CLIENTS = 7;
    constexpr int BURST = 40;
    GameServerOptions options;
    options.loops = 3;
    options.recordFrames = false;
    GameServer server(options);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // connect() can succeed before the server has taken the connection over. Waiting for the count
    // makes sure the server knows all seven before the event for everyone is pushed.
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == CLIENTS; }));
    for (int i = 0; i < CLIENTS; ++i) {
        Bytes burst;
        for (int gid = 1; gid <= BURST; ++gid) {
            auto p = TObject::newInstance();
            p->putInt("client", i);
            p->putInt("gid", gid);
            Bytes one;
            // Request 20 of 40 is the push, so there are echoes before and after it that would
            // show any slip in the order.
            if (gid == BURST / 2) {
                // Asks for two "mine" events that carry p, and with it the client's index, so an
                // event sent to the wrong connection is noticed.
                auto push = TObject::newInstance();
                push->putString("cmd", "mine");
                push->putInt("count", 2);
                push->putTObject("p", p);
                one = request("push", gid, push);
            } else {
                one = request("echo", gid, p);
            }
            burst.insert(burst.end(), one.begin(), one.end());
        }
        ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->write(burst));
    }
    // All bursts are written before the first answer is read, so the server has work from every
    // connection at once. Each client then reads 42 frames: 40 answers and 2 events.
    for (int i = 0; i < CLIENTS; ++i) {
        SCOPED_TRACE(i);
        RawClient &c = *clients[static_cast<std::size_t>(i)];
        for (int gid = 1; gid <= BURST; ++gid) {
            auto answer = c.next();
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->action, client::ACTION_OPERATION);
            ASSERT_EQ(answer->params->getInt("$gi"), gid);
            EXPECT_EQ(answer->params->getInt("$r"), 0);
            if (gid == BURST / 2) {
                for (int e = 0; e < 2; ++e) {
                    auto event = c.next();
                    ASSERT_TRUE(event);
                    ASSERT_EQ(event->action, client::ACTION_EVENT);
                    EXPECT_EQ(event->params->getString("$c"), "mine");
                    EXPECT_EQ(event->params->getTObject("$p")->getInt("client"), i);
                }
            } else {
                auto echoed = answer->params->getTObject("$p");
                ASSERT_TRUE(echoed);
                EXPECT_EQ(echoed->getInt("client"), i);
                EXPECT_EQ(echoed->getInt("gid"), gid);
            }
        }
    }
    auto tick = TObject::newInstance();
    tick->putInt("n", 7);
    // By now each client has read every frame of its burst, so the next one it gets must be this
    // event.
    server.pushEvent("tick", tick);
    for (int i = 0; i < CLIENTS; ++i) {
        SCOPED_TRACE(i);
        auto event = clients[static_cast<std::size_t>(i)]->next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->action, client::ACTION_EVENT);
        EXPECT_EQ(event->params->getString("$c"), "tick");
        EXPECT_EQ(event->params->getTObject("$p")->getInt("n"), 7);
    }
    // 7 * 40 = 280: a push counts as one request, and the events it causes add nothing.
    EXPECT_EQ(server.requestCount(), static_cast<std::uint64_t>(CLIENTS * BURST));
}

// A header announcing more than the server will hold, or a negative length, ends the connection
// at once instead of making the server wait for (and buffer) the promised bytes; requests before
// it in the same write are still handled.
TEST(GameServerLoopsTest, HostileFrameLengthClosesTheConnection) {
    struct Row {
        const char *name;
        std::uint32_t length;
    };
    // The first row is the smallest length over the limit. The last has only the top bit set, the
    // lowest negative value when the four bytes are read as a signed number.
    for (Row row : {Row{"one past the limit", GameServer::MAX_FRAME_PAYLOAD + 1u},
                    Row{"largest unsigned", 0xFFFFFFFFu}, Row{"negative", 0x80000000u}}) {
        SCOPED_TRACE(row.name);
        GameServerOptions options;
        options.loops = 2;
        GameServer server(options);
        RawClient c(server.port());
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 1; }));
        // A valid request goes first in the same write, to show that it is handled before the bad
        // header ends the connection.
        Bytes bytes = request("echo", 1, nullptr);
        // Flag 0 and the length with its highest byte first: 0x80000000 becomes 0, 0x80, 0, 0, 0.
        // No body follows, so a server that waited for one would keep the connection open and fail
        // the test.
        Bytes header{0, static_cast<std::uint8_t>(row.length >> 24),
                     static_cast<std::uint8_t>(row.length >> 16),
                     static_cast<std::uint8_t>(row.length >> 8),
                     static_cast<std::uint8_t>(row.length)};
        bytes.insert(bytes.end(), header.begin(), header.end());
        ASSERT_TRUE(c.write(bytes));
        EXPECT_TRUE(c.closedByServer());
        // The client may see the close before the server's count has dropped, so this waits
        // instead of checking once.
        EXPECT_TRUE(waitFor([&] { return server.connectionCount() == 0; }));
        // Only the echo counts; the bare header never became a request.
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

} // namespace
} // namespace velmor::devserver
