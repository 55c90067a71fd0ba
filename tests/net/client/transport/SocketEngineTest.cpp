#include "net/client/transport/SocketEngine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/GameServer.h"
#include "net/client/NetTestSupport.h"
#include "net/client/base/Errors.h"
#include "net/client/transport/LagMonitor.h"
#include "net/client/transport/SocketTcp.h"
#include "support/LiveThreads.h"
#include "support/Loopback.h"
#include "support/ManualNetClock.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

using devserver::GameServer;
using devserver::GameServerOptions;

class SocketEngineTest : public test::NetTest {
protected:
    // Pumps one engine directly (it is not registered) until done() or the limit.
    bool pumpEngine(SocketEngine &engine, const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return velmor::test::pumpUntil([&] { engine.processEvent(); }, done, limit);
    }
    // Pumps until no thread of the engine's connection could still queue anything (the connect
    // thread and the reader have ended, the ping timer was joined) and the queue is empty: a
    // status or log line that was ever coming has come.
    bool pumpUntilQuiet(SocketEngine &engine) {
        return pumpEngine(engine, [&] {
            return engine.queuedActions() == 0 &&
                   !velmor::test::threadAlive(SocketTcp::CONNECT_THREAD_NAME) &&
                   !velmor::test::threadAlive(SocketTcp::READER_THREAD_NAME) &&
                   !velmor::test::threadAlive(LagMonitor::TIMER_THREAD_NAME);
        });
    }
    std::vector<SocketCode> codes;
    void watch(SocketEngine &engine) {
        engine.setOnConnect([this](SocketCode code) { codes.push_back(code); });
    }
};

TEST_F(SocketEngineTest, AddressParsing) {
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:9000", true, "127.0.0.1", 9000},
        {"[::1]:9000", true, "[::1]", 9000},
        {"game.example:80", true, "game.example", 80},
        {"host:0", true, "host", 0},
        {"host:65535", true, "host", 65535},
        {"nocolon", false, "", 0},
        {":80", false, "", 0},
        {"::1:80", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {"host:8x", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string address;
        std::uint16_t port = 1;
        EXPECT_EQ(ISocket::tryParseAddress(c.text, address, port), c.ok);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(SocketEngineTest, UnparsableAddressOnlyLogs) {
    SocketEngine engine;
    watch(engine);
    engine.connect("::1:80", "game");
    ASSERT_TRUE(pumpUntilQuiet(engine));
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Failed parsing address: ::1:80"));
    EXPECT_EQ(engine.getSocket().getState(), SocketState::Disconnected);
}

TEST_F(SocketEngineTest, ServerClosingGivesConnectThenDisconnectByServerOnce) {
    GameServerOptions options;
    options.closeOnAccept = true;
    GameServer server(options);
    SocketEngine engine;
    watch(engine);
    engine.connect(server.address(), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return codes.size() >= 2; }));
    ASSERT_TRUE(pumpUntilQuiet(engine));
    EXPECT_EQ(codes,
              (std::vector<SocketCode>{SocketCode::Connect, SocketCode::DisconnectByServer}));
    EXPECT_TRUE(log.has(LoggerLevel::INFO, "status : Connect"));
    EXPECT_TRUE(log.has(LoggerLevel::INFO, "status : DisconnectByServer"));
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Receiving failed. SocketException: "));
    EXPECT_EQ(engine.getAveragePingTime(), SocketEngine::NO_MONITOR_PING);
}

TEST_F(SocketEngineTest, ConnectsOverIpv6Loopback) {
    GameServerOptions options;
    options.host = "::1";
    std::unique_ptr<GameServer> server;
    try {
        server = std::make_unique<GameServer>(options);
    } catch (const std::exception &) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    SocketEngine engine;
    watch(engine);
    engine.connect("[::1]:" + std::to_string(server->port()), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
    EXPECT_EQ(codes[0], SocketCode::Connect);
}

TEST_F(SocketEngineTest, ConnectTimesOutAfterTimeoutSecondsWhenTheServerNeverAccepts) {
    NetManager::setTIMEOUT_TIME(1);
    // A listener with a full backlog drops further handshakes, so the connect hangs.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    ASSERT_TRUE(velmor::test::connectCompletes(fillers[0])) << "the backlog is full";
    // The connect waits on the engine's clock, here one the test moves on 50 ms a round.
    velmor::test::ManualNetClock time;
    SocketEngine engine;
    watch(engine);
    engine.connect("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "game");
    ASSERT_TRUE(time.pumpWhilePassing(
        0.05, [&] { engine.processEvent(); }, [&] { return !codes.empty(); }));
    EXPECT_EQ(codes, (std::vector<SocketCode>{SocketCode::ExceptionOnConnect}));
    EXPECT_GE(time.now(), 1.0) << "not before TIMEOUT_TIME seconds of the engine's clock";
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Connection error"));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(SocketEngineTest, RefusedConnectIsExceptionOnConnect) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(probe, reinterpret_cast<sockaddr *>(&addr), length);
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(probe); // nothing listens on this port now
    SocketEngine engine;
    watch(engine);
    engine.connect("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
    EXPECT_EQ(codes, (std::vector<SocketCode>{SocketCode::ExceptionOnConnect}));
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Connection errorConnection refused"));
}

TEST_F(SocketEngineTest, UnknownHostFailsToResolve) {
    SocketEngine engine;
    watch(engine);
    engine.connect("no-such-host.invalid:80", "game");
    ASSERT_TRUE(pumpEngine(
        engine, [&] { return !codes.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(codes[0], SocketCode::ExceptionOnConnect);
    EXPECT_TRUE(log.has(LoggerLevel::ERROR,
                        "Connection errorInvalid IPAddress. Address: no-such-host.invalid"));
}

TEST_F(SocketEngineTest, OwnDisconnectEndsTheReaderWithoutStatus) {
    GameServer server;
    SocketEngine engine;
    watch(engine);
    engine.connect(server.address(), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
    ASSERT_EQ(codes[0], SocketCode::Connect);
    // The first ping goes out as the connection is established; before its pong the average
    // is the initial 1000.
    ASSERT_TRUE(pumpEngine(engine, [&] { return server.pingCount() >= 1; }));
    engine.disconnect();
    EXPECT_EQ(engine.getSocket().getState(), SocketState::Disconnected);
    EXPECT_EQ(engine.getAveragePingTime(), 300);
    ASSERT_TRUE(pumpUntilQuiet(engine));
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(log.count("Receiving"), 0);
    EXPECT_TRUE(pumpEngine(engine, [&] { return server.connectionCount() == 0; }));
}

TEST_F(SocketEngineTest, AverageIsInitialUntilTheFirstPong) {
    GameServerOptions options;
    options.answerPings = false;
    GameServer server(options);
    SocketEngine engine;
    watch(engine);
    EXPECT_EQ(engine.getAveragePingTime(), LagMonitor::INITIAL_PING);
    engine.connect(server.address(), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return server.pingCount() >= 1; }));
    // The server answers frames in the order they came: a pong to the ping would come before
    // the answer to this later request.
    auto marker = std::make_shared<Message>();
    marker->command = "echo";
    bool answered = false;
    marker->callback = [&](MessageResponse &) { answered = true; };
    engine.write(marker);
    ASSERT_TRUE(pumpEngine(engine, [&] { return answered; }));
    EXPECT_EQ(engine.getAveragePingTime(), LagMonitor::INITIAL_PING);
}

TEST_F(SocketEngineTest, PongUpdatesTheAverage) {
    GameServerOptions options;
    options.pongDelayMs = 20;
    GameServer server(options);
    SocketEngine engine;
    watch(engine);
    engine.connect(server.address(), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return engine.getAveragePingTime() != 1000; }));
    EXPECT_GE(engine.getAveragePingTime(), 20);
    EXPECT_LT(engine.getAveragePingTime(), 1000);
}

TEST_F(SocketEngineTest, IdleTimeOutFiresOnceMoreThanTimeoutWholeSecondsPassedWithoutAPacket) {
    // The server answers nothing, pings included. Times in 1/256 s, so the clock's sums are
    // exact: the last quiet moment is a 256th before the time-out.
    struct Case {
        int timeout;
        double lastQuiet; // seconds after Connect at which the connection is still up
        double timedOut;  // seconds after Connect at which it has ended
    };
    const Case cases[] = {
        {1, 2 - 1.0 / 256, 2}, // 1.996 s are one whole second, not more than TIMEOUT_TIME
        {3, 4 - 1.0 / 256, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("TIMEOUT_TIME " + std::to_string(c.timeout));
        codes.clear();
        NetManager::setTIMEOUT_TIME(c.timeout);
        GameServerOptions options;
        options.answerPings = false;
        GameServer server(options);
        velmor::test::ManualNetClock time;
        SocketEngine engine;
        watch(engine);
        engine.connect(server.address(), "game");
        ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
        ASSERT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
        // The clock stands still until told: the Connect status was seen at its 0.
        time.advance(c.lastQuiet);
        engine.processEvent();
        EXPECT_EQ(codes.size(), 1u) << "still up " << c.lastQuiet << " s after Connect";
        EXPECT_TRUE(engine.isSocketConnected());
        time.advance(c.timedOut - c.lastQuiet);
        engine.processEvent();
        EXPECT_EQ(codes,
                  (std::vector<SocketCode>{SocketCode::Connect, SocketCode::TimeoutDisconnect}));
        // The idle time-out ends the connection like any other status: the socket is closed.
        EXPECT_EQ(engine.getSocket().getState(), SocketState::Disconnected);
    }
}

TEST_F(SocketEngineTest, NegativeLengthEndsWithExceptionOnReceive) {
    GameServer server;
    SocketEngine engine;
    watch(engine);
    engine.connect(server.address(), "game");
    ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
    auto msg = std::make_shared<Message>();
    msg->command = "badlength";
    engine.write(msg);
    ASSERT_TRUE(pumpEngine(engine, [&] { return codes.size() >= 2; }));
    EXPECT_EQ(codes[1], SocketCode::ExceptionOnReceive);
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Receiving Exception: Invalid packet length"));
}

TEST_F(SocketEngineTest, ThePumpTakesQueuedWorkUntilTheFrameBudgetPassedAndAlwaysOneItem) {
    // Each queued action costs `cost` seconds of the engine's clock; the pump's budget is 8 ms
    // of it. No case sits on the budget's edge, so rounding cannot decide one.
    struct Case {
        const char *name;
        double cost;
        std::vector<std::size_t> perPump; // actions run by each pump until none is left
    };
    const Case cases[] = {
        {"free work: everything queued before the pump", 0, {6}},
        {"3 ms each: the third passes the budget", 0.003, {3, 3}},
        {"slower than the budget: one a frame", 0.009, {1, 1, 1, 1, 1, 1}},
    };
    ASSERT_EQ(PumpDeadline::FRAME_BUDGET, std::chrono::milliseconds(8));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<engine::ManualClock>();
        SocketEngine engine(nullptr, clock);
        std::vector<int> order;
        for (int i = 0; i < 6; ++i)
            engine.enqueueActionForDispatch([&, i] {
                order.push_back(i);
                clock->advance(c.cost);
            });
        std::vector<std::size_t> perPump;
        while (engine.queuedActions() > 0 && perPump.size() < 10) {
            std::size_t before = engine.queuedActions();
            engine.processEvent();
            perPump.push_back(before - engine.queuedActions());
        }
        EXPECT_EQ(perPump, c.perPump);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

TEST_F(SocketEngineTest, ConstructingASocketWithoutEngineFails) {
    try {
        SocketTcp socket(nullptr);
        FAIL() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_STREQ(e.what(), "Can't init without peer");
    }
}

TEST_F(SocketEngineTest, SecondConnectOnlyLogs) {
    GameServer server;
    SocketEngine engine;
    watch(engine);
    engine.connect(server.address(), "game");
    engine.connect(server.address(), "game");
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Calling connect when the socket is not disconnected"));
    ASSERT_TRUE(pumpEngine(engine, [&] { return !codes.empty(); }));
    EXPECT_EQ(codes, (std::vector<SocketCode>{SocketCode::Connect}));
}

} // namespace
} // namespace velmor::client
