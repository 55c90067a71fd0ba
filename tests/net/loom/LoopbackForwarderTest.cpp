#include "net/loom/LoopbackForwarder.h"

#include <gtest/gtest.h>

#include "ForwarderTestSupport.h"
#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "net/client/NetManager.h"

namespace velmor::loom {
namespace {

using client::ConnectionProtocol;
using client::LoggerLevel;
using client::MessageResponse;
using client::NetManager;
using client::SocketCode;
using client::VelmorClient;
using test::Peer;
using test::pumpUntil;
using test::Upstream;

class LoopbackForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.install();
        NetManager::setDebug_print(false);
    }
    // Ends the client connections while the forwarder still runs, then stops the forwarder itself.
    void TearDown() override {
        NetManager::killAllConnection();
        forwarder.stop();
    }
    // One route from a free loopback port to the upstream; returns the loopback port.
    int route(const std::string &host, int port) {
        // Port 0 lets the system pick a free port, which is then read back from listeningPorts().
        // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns
        // a value; if nothing listens, the caller gets 0.
        EXPECT_TRUE(forwarder.start({{0, host, port}}));
        auto ports = forwarder.listeningPorts();
        return ports.empty() ? 0 : ports.back();
    }

    // Declared before the forwarder, so it is destroyed after it and can still take lines logged
    // while the forwarder shuts down.
    test::FrameworkLog log;
    LoopbackForwarder forwarder;
};

TEST_F(LoopbackForwarderTest, CarriesBytesBothWaysAndClosesTheClientWhenTheUpstreamCloses) {
    Upstream upstream;
    int port = route(upstream.ip(), upstream.port());
    Peer client("127.0.0.1", port);
    ASSERT_TRUE(client.connected());
    auto server = upstream.accept();
    ASSERT_TRUE(server);

    std::string big(200000, 'x');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (0, 7, 14,
    // ... and 259 wraps to 3 at i = 37), so a lost or swapped piece shows up unless it shifts the
    // data by a multiple of 256.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    // The send blocks once the socket buffers are full, so it needs its own thread while this one
    // drains the other end. The comparison below must stay an EXPECT: an ASSERT would return
    // before join(), and destroying a joinable std::thread terminates the program.
    std::thread writer([&] { client.write(big); });
    EXPECT_EQ(server->read(big.size()), big) << "client to upstream, in order, whole";
    writer.join();
    ASSERT_TRUE(server->write("answer"));
    EXPECT_EQ(client.read(6), "answer");

    server->close();
    EXPECT_TRUE(client.seesClose());
    // The count is polled, since the client may see the close before the forwarder has dropped the
    // connection from its books.
    ASSERT_TRUE(pumpUntil([&] { return forwarder.openConnections() == 0; }));
}

TEST_F(LoopbackForwarderTest, ClosesTheUpstreamWhenTheClientCloses) {
    Upstream upstream;
    int port = route(upstream.ip(), upstream.port());
    Peer client("127.0.0.1", port);
    auto server = upstream.accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(client.write("last words"));
    // Closes straight after sending, so the forwarder may meet the data and the end of the stream
    // together. It has to deliver the 10 bytes first and pass the close on only then.
    client.close();
    EXPECT_EQ(server->read(10), "last words") << "bytes sent before the close still arrive";
    EXPECT_TRUE(server->seesClose());
}

TEST_F(LoopbackForwarderTest, GameRequestsAndEventsThroughTheForwarder) {
    devserver::GameServerOptions options;
    options.host = "127.0.0.2";
    devserver::GameServer server(options);
    int port = route(options.host, server.port());

    auto client =
        VelmorClient::create("127.0.0.1:" + std::to_string(port), "game", ConnectionProtocol::Tcp);
    std::vector<int> codes;
    int events = 0;
    client->addEventListener(VelmorClient::EVENT_CONNECT, [&](client::Event &e) {
        codes.push_back(static_cast<int>(std::any_cast<SocketCode>(e.getParameter("code"))));
    });
    client->addEventListener(VelmorClient::EVENT_ONEVENT, [&](client::Event &) { ++events; });
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes[0], 0);

    std::optional<std::string> answer;
    client->sendText("push", R"({"cmd":"tick","count":2,"p":{"n":1}})",
                     [&](MessageResponse &r) { answer = r.messageData->textParam; });
    // Waits for the answer and both events together, so the test does not depend on the order in
    // which they arrive.
    ASSERT_TRUE(pumpUntil([&] { return answer && events == 2; }));

    // The server's close reaches the client through the forwarder.
    client->sendText("close", "{}", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes[1], static_cast<int>(SocketCode::DisconnectByServer));
}

TEST_F(LoopbackForwarderTest, HttpRequestsThroughTheForwarder) {
    devserver::HttpGameServer server(0, "127.0.0.2");
    int port = route("127.0.0.2", server.port());
    auto client = VelmorClient::create("http://127.0.0.1:" + std::to_string(port) + "/", "game",
                                       ConnectionProtocol::Web);
    std::optional<int> code;
    std::optional<std::string> text;
    client->sendText("echo", R"({"a":5})", [&](MessageResponse &r) {
        code = r.returnCode;
        text = r.messageData->textParam;
    });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(text, R"({"a":5})");
    ASSERT_EQ(server.requests().size(), 1u);
    // The client put the command name behind the base URL's slash, and the forwarder passed that
    // path on unchanged.
    EXPECT_EQ(server.requests()[0].path, "/echo");
}

TEST_F(LoopbackForwarderTest, NoRoutesForwardNothing) {
    EXPECT_TRUE(forwarder.start({}));
    EXPECT_TRUE(forwarder.listeningPorts().empty());
}

TEST_F(LoopbackForwarderTest, RefusesARouteWhoseUpstreamIsItself) {
    int port = test::freeLoopbackPort();
    struct Case {
        std::string host;
        bool refused;
    };
    for (const Case &c : {Case{"127.0.0.1", true}, Case{"localhost", true}, Case{"0.0.0.0", true},
                          Case{"127.0.0.2", false}}) {
        ProxyRoute r{port + 1, c.host, port + 1};
        EXPECT_EQ(LoopbackForwarder::pointsAtItself(r), c.refused) << c.host;
    }
    EXPECT_FALSE(LoopbackForwarder::pointsAtItself({port, "127.0.0.1", port + 1}))
        << "another port of the same host is no loop";

    ProxyRoute self{port + 2, "127.0.0.1", port + 2};
    // A looping route is skipped with an error line and the start still succeeds, unlike a taken
    // port, which makes start() return false.
    EXPECT_TRUE(forwarder.start({self}));
    EXPECT_TRUE(forwarder.listeningPorts().empty());
    EXPECT_TRUE(
        log.contains(LoggerLevel::ERROR, "refused route loopback port " + std::to_string(port + 2)))
        << log.all();
}

TEST_F(LoopbackForwarderTest, AnUnreachableUpstreamClosesTheClientWithAWarning) {
    // The temporary Upstream lives only to the end of this statement, and its destructor closes
    // the listener.
    int deadPort = Upstream().port(); // bound, then closed: nothing listens there any more
    int port = route("127.0.0.2", deadPort);
    Peer client("127.0.0.1", port);
    // The forwarder accepts before the upstream is known to be reachable, so the client sees a
    // successful connect followed by a close, not a refusal.
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.seesClose());
    ASSERT_TRUE(pumpUntil([&] { return log.contains(LoggerLevel::WARN, "cannot reach upstream"); }))
        << log.all();
}

TEST_F(LoopbackForwarderTest, ATakenPortFailsTheStartAndStartingAgainKeepsListeners) {
    Upstream taken("127.0.0.1");
    Upstream upstream;
    EXPECT_FALSE(forwarder.start({{taken.port(), upstream.ip(), upstream.port()}}));
    EXPECT_TRUE(log.contains(LoggerLevel::ERROR, "cannot listen")) << log.all();

    int port = route(upstream.ip(), upstream.port());
    // Names the port the system picked, not 0, so that the route matches the one already
    // listening. The single entry in the list below shows that no second listener was added and
    // that the failed start left none behind.
    ProxyRoute same{port, upstream.ip(), upstream.port()};
    EXPECT_TRUE(forwarder.start({same})) << "a route already listening is kept";
    EXPECT_EQ(forwarder.listeningPorts(), std::vector<int>{port});
}

TEST_F(LoopbackForwarderTest, StopEndsLiveConnectionsAndAllowsARestart) {
    Upstream upstream;
    int port = route(upstream.ip(), upstream.port());
    Peer client("127.0.0.1", port);
    auto server = upstream.accept();
    ASSERT_TRUE(server);
    forwarder.stop();
    EXPECT_TRUE(client.seesClose());
    EXPECT_TRUE(server->seesClose());
    EXPECT_TRUE(forwarder.listeningPorts().empty());
    // A refused connect proves that the listener itself is gone, not just its entry in the list.
    EXPECT_FALSE(Peer("127.0.0.1", port).connected());

    // Takes the same port again right after connections on it were closed, so leftovers of those
    // must not block the new bind.
    ASSERT_TRUE(forwarder.start({{port, upstream.ip(), upstream.port()}}));
    Peer again("127.0.0.1", port);
    auto served = upstream.accept();
    ASSERT_TRUE(served);
    ASSERT_TRUE(again.write("hi"));
    EXPECT_EQ(served->read(2), "hi");
}

} // namespace
} // namespace velmor::loom
