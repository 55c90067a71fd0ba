// Writes from the owner's thread that must never block: a frame the socket does not take whole
// is finished later, before anything else, and frames stay whole and in order on the wire.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "net/client/NetTestSupport.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/IOHandler.h"
#include "net/client/transport/SocketEngine.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

constexpr int MAX_FRAMES = 100000; // far more than loopback buffers hold

// Accepts one connection and reads from it only when asked, so the client's socket fills up.
class SilentPeer {
public:
    SilentPeer() {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 16 * 1024; // inherited by the accepted socket: fills sooner
        setsockopt(_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(_listener, reinterpret_cast<sockaddr *>(&addr), length);
        ::listen(_listener, 1);
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&addr), &length);
        _port = ntohs(addr.sin_port);
    }
    ~SilentPeer() {
        if (_fd >= 0)
            ::close(_fd);
        ::close(_listener);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
    // This process's socket connected to the listener (the client's side), or -1.
    int clientDescriptor() const {
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in other{};
            socklen_t length = sizeof other;
            if (fd != _fd &&
                ::getpeername(fd, reinterpret_cast<sockaddr *>(&other), &length) == 0 &&
                other.sin_family == AF_INET && ntohs(other.sin_port) == _port)
                return fd;
        }
        return -1;
    }
    bool accept() {
        pollfd p{_listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        _fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return _fd >= 0;
    }
    void reset() {
        linger hard{1, 0};
        setsockopt(_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(_fd);
        _fd = -1;
    }
    // The next whole frame decoded (null on a broken frame or time-out).
    std::shared_ptr<TObject> readFrame() {
        std::vector<std::uint8_t> header(5);
        if (!readExactly(header.data(), header.size()))
            return nullptr;
        std::int32_t length = static_cast<std::int32_t>(
            (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
            (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]});
        if (length <= 0)
            return nullptr;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
        if (!readExactly(payload.data(), payload.size()))
            return nullptr;
        ByteArray body(payload.data(), payload.size());
        if (header[0] != 0)
            body.uncompress();
        return TObject::newFromBinaryData(body);
    }

private:
    bool readExactly(std::uint8_t *data, std::size_t size) {
        while (size > 0) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            ssize_t got = ::recv(_fd, data, size, 0);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int _listener = -1;
    int _fd = -1;
    std::uint16_t _port = 0;
};

// Letters that do not compress much, so that frames fill the socket quickly.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, 'a');
    for (char &c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

class SocketEngineDirectWriteTest : public test::NetTest {
protected:
    void connect() {
        engine.setOnConnect([this](SocketCode code) { codes.push_back(code); });
        engine.connect(peer.address(), "game");
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(pumpUntilCodes(1));
        ASSERT_EQ(codes[0], SocketCode::Connect);
        // The first ping goes out as the connection is established.
        auto ping = peer.readFrame();
        ASSERT_TRUE(ping);
        ASSERT_EQ(ping->getByte("a"), ACTION_PING_PONG);
        // A send buffer of fixed size: the system would otherwise grow it while the test runs
        // (more so under load), and a write the test expects to find the socket full would go
        // through.
        int client = peer.clientDescriptor();
        ASSERT_GE(client, 0);
        int small = 16 * 1024;
        ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    }
    bool pumpUntilCodes(std::size_t count) {
        return codes.size() >= count ||
               velmor::test::pumpUntil([&] { engine.processEvent(); },
                                       [&] { return codes.size() >= count; });
    }
    // A request frame carrying its number.
    static ByteArray numberedFrame(int n) {
        auto p = TObject::newInstance();
        p->putString("$c", "echo");
        auto params = TObject::newInstance();
        params->putInt("n", n);
        params->putString("s", noise(4000, static_cast<unsigned>(n)));
        p->putTObject("$p", params);
        return IOHandler::encodeFrame(Packet{ACTION_OPERATION, p}, 100);
    }
    static std::shared_ptr<Message> request(std::size_t textSize, unsigned seed) {
        auto msg = std::make_shared<Message>();
        msg->command = "echo";
        msg->useText = true;
        msg->textParam = R"({"s":")" + noise(textSize, seed) + R"("})";
        msg->callback = [](MessageResponse &) {};
        return msg;
    }

    SilentPeer peer;
    SocketEngine engine;
    std::vector<SocketCode> codes;
};

// The socket fills during direct writes; what it does not take, a blocking write from another
// thread finishes first, frames added meanwhile follow, and a direct write that finds another
// thread writing gives up at once without sending anything.
TEST_F(SocketEngineDirectWriteTest, UnfinishedWritesNeverBlockAndTheStreamStaysWholeAndInOrder) {
    connect();
    auto &socket = static_cast<SocketTcp &>(engine.getSocket());
    std::vector<int> expected;
    int n = 0;
    SocketTcp::TryResult result = SocketTcp::TryResult::Sent;
    while (result == SocketTcp::TryResult::Sent && n < MAX_FRAMES) {
        ByteArray frame = numberedFrame(n);
        result = socket.trySend(frame.bytes().data(), frame.bytes().size());
        expected.push_back(n++);
    }
    ASSERT_EQ(result, SocketTcp::TryResult::Partial) << "the socket never filled";

    int blocking = n++;
    std::thread sender([&] {
        ByteArray frame = numberedFrame(blocking);
        EXPECT_TRUE(socket.send(frame.bytes().data(), frame.bytes().size()));
    });
    // Until the sender holds the write lock, direct writes queue behind the unfinished frame.
    int busy = -1;
    while (busy < 0 && n < MAX_FRAMES) {
        ByteArray frame = numberedFrame(n);
        result = socket.trySend(frame.bytes().data(), frame.bytes().size());
        ASSERT_NE(result, SocketTcp::TryResult::Sent);
        ASSERT_NE(result, SocketTcp::TryResult::Failed);
        if (result == SocketTcp::TryResult::Busy)
            busy = n;
        else
            expected.push_back(n);
        ++n;
    }
    ASSERT_GE(busy, 0);
    expected.push_back(blocking);
    expected.push_back(busy); // written by a blocking send once the sender is done

    std::thread late([&] {
        sender.join();
        ByteArray frame = numberedFrame(busy);
        EXPECT_TRUE(socket.send(frame.bytes().data(), frame.bytes().size()));
    });
    std::vector<int> received;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto frame = peer.readFrame();
        ASSERT_TRUE(frame) << "frame " << i << " broken or missing";
        received.push_back(frame->getTObject("p")->getTObject("$p")->getInt("n"));
    }
    late.join();
    EXPECT_EQ(received, expected);
}

// Through the engine: a direct write that did not finish is completed by finishDirect, and
// request ids stay in the order the requests were framed.
TEST_F(SocketEngineDirectWriteTest, FinishDirectCompletesTheUnfinishedRequest) {
    connect();
    int written = 0;
    bool finished = true;
    while (finished && written < MAX_FRAMES) {
        finished = engine.writeDirect(request(4000, static_cast<unsigned>(written)));
        ++written;
    }
    ASSERT_FALSE(finished) << "the socket never filled";
    std::thread finisher([&] { engine.finishDirect(); });
    for (int gid = 1; gid <= written; ++gid) {
        auto frame = peer.readFrame();
        ASSERT_TRUE(frame) << "request " << gid << " broken or missing";
        ASSERT_EQ(frame->getTObject("p")->getInt("$gi"), gid);
    }
    finisher.join();
    EXPECT_TRUE(engine.writeDirect(request(10, 0)));
    auto next = peer.readFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->getTObject("p")->getInt("$gi"), written + 1);
    EXPECT_EQ(engine.getController().pendingCount(), static_cast<std::size_t>(written + 1));
}

// A connection that the peer resets while a direct write is unfinished: finishing it does not
// hang, and the owner hears of the end.
TEST_F(SocketEngineDirectWriteTest, PeerResetWhileAWriteIsUnfinishedEndsTheConnection) {
    connect();
    bool finished = true;
    for (int i = 0; finished && i < MAX_FRAMES; ++i)
        finished = engine.writeDirect(request(4000, static_cast<unsigned>(i)));
    ASSERT_FALSE(finished) << "the socket never filled";
    peer.reset();
    engine.finishDirect();
    ASSERT_TRUE(pumpUntilCodes(2));
    EXPECT_NE(codes[1], SocketCode::Connect);
    EXPECT_FALSE(engine.getSocket().isConnected());
    EXPECT_TRUE(engine.writeDirect(request(10, 0))); // dropped: nothing left to finish
}

// After the owner's own disconnect a direct write is dropped quietly, as a queued one is.
TEST_F(SocketEngineDirectWriteTest, DirectWriteAfterDisconnectIsDroppedWithoutAReport) {
    connect();
    engine.disconnect();
    EXPECT_TRUE(engine.writeDirect(request(10, 0)));
    engine.processEvent();
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(log.count("General error writing"), 0);
    EXPECT_EQ(log.count("Trying to write"), 0);
}

TEST_F(SocketEngineDirectWriteTest, OnlyShortRequestsAreFramedOnTheCallersThread) {
    struct Case {
        bool useText;
        std::optional<std::string> text;
        bool withObject;
        bool direct;
    };
    const Case cases[] = {
        {true, std::string(SocketEngine::MAX_DIRECT_TEXT, 'x'), false, true},
        {true, std::string(SocketEngine::MAX_DIRECT_TEXT + 1, 'x'), false, false},
        {true, std::nullopt, false, true},
        {false, std::nullopt, false, true},
        {false, std::nullopt, true, false}, // an object of unknown size
    };
    for (const Case &c : cases) {
        Message msg;
        msg.useText = c.useText;
        msg.textParam = c.text;
        if (c.withObject)
            msg.param = TObject::newInstance();
        EXPECT_EQ(engine.canWriteDirect(msg), c.direct)
            << "text " << (c.text ? c.text->size() : 0) << " object " << c.withObject;
    }
}

} // namespace
} // namespace velmor::client
