// LuaNetClient driven by scripts: address rules, errors, listeners with their argument orders,
// against the test game servers directly and through the loopback forwarder, for Tcp and Web.
#include <gtest/gtest.h>

#include "NetScriptFixture.h"
#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "net/client/transport/HttpClient.h"
#include "net/loom/ForwarderTestSupport.h"
#include "net/loom/LoopbackForwarder.h"
#include "support/Wait.h"

namespace velmor::loom::test {
namespace {

using LuaNetClientTest = NetScriptTest;

TEST_F(LuaNetClientTest, AddressRulesChooseThePortAndTheForm) {
    struct Case {
        const char *address;
        int port;
        bool isHttp;
    };
    const Case cases[] = {
        {"game.example.com:8101", 8101, false},
        {"http://game.example.com:8201/api/v2", 8201, true},
        {"https://h:8202", 8202, true},
        {"h:8301/", 8301, false},
        {"", 0, false},
    };
    for (const Case &c : cases) {
        run(std::string("a = velmor.loom.LuaNetClient.New('") + c.address + "', 'g', {})");
        auto a = adapter("a");
        ASSERT_TRUE(a) << c.address;
        EXPECT_EQ(a->isHttp, c.isHttp) << c.address;
        EXPECT_EQ(a->conn1.port, c.port) << c.address;
        EXPECT_EQ(a->conn1.ip, c.port ? "127.0.0.1" : "") << c.address;
        EXPECT_EQ(a->netClient() != nullptr, c.port != 0) << c.address;
        if (a->netClient())
            run("a:Destroy()");
    }
    run("a = velmor.loom.LuaNetClient.New(nil, 'g', {})");
    EXPECT_FALSE(adapter("a")->netClient()) << "an absent address is an empty one";
}

TEST_F(LuaNetClientTest, ProtocolDefaultsToTcp) {
    run("t = velmor.loom.LuaNetClient.New('h:8101', 'g', {})"
        " w = velmor.loom.LuaNetClient.New('h:8101', 'g', {}, 1)"
        " z = velmor.loom.LuaNetClient.New('h:8101', 'g', {}, 0)");
    EXPECT_EQ(adapter("t")->netClient()->getProtocol(), client::ConnectionProtocol::Tcp);
    EXPECT_EQ(adapter("z")->netClient()->getProtocol(), client::ConnectionProtocol::Tcp);
    EXPECT_EQ(adapter("w")->netClient()->getProtocol(), client::ConnectionProtocol::Web);
    EXPECT_FALSE(eval<bool>("t.IsConnected"));
    EXPECT_TRUE(eval<bool>("w.IsConnected")) << "a Web client is connected at once";
    run("t:Destroy() w:Destroy() z:Destroy()");
}

TEST_F(LuaNetClientTest, ScriptErrorsOfBadCalls) {
    struct Case {
        const char *source;
        const char *message;
    };
    const Case cases[] = {
        {"velmor.loom.LuaNetClient.New('host:abc', 'g', {})",
         "Input string was not in a correct format"},
        {"velmor.loom.LuaNetClient.New('http://h:80x/p', 'g', {})",
         "Input string was not in a correct format"},
        {"velmor.loom.LuaNetClient.New('hostonly', 'g', {})",
         "Input string was not in a correct format"},
        {"velmor.loom.LuaNetClient.New('h:99999999999', 'g', {})", "too large or too small"},
        {"velmor.loom.LuaNetClient.New('h:1', 'g')",
         "invalid arguments to ctor method: velmor.loom.LuaNetClient.New"},
        {"velmor.loom.LuaNetClient.New('h:1', 'g', 5)",
         "invalid arguments to ctor method: velmor.loom.LuaNetClient.New"},
        {"e = velmor.loom.LuaNetClient.New('', 'g', {}) e:Connect()", "has no connection"},
        {"e:Send('x', '{}', nil)", "has no connection"},
        {"e:Destroy()", "has no connection"},
        {"return e.Session", "has no connection"},
        {"e.Session = 's'", "has no connection"},
        {"return e.AveragePingTime", "has no connection"},
        {"return e.IsConnected", "has no connection"},
        {"e.IsConnected = true", "is read only"},
        {"e.AveragePingTime = 3", "is read only"},
        {"e:Send('x', '{}')", "no overload for method takes '3' arguments"},
    };
    for (const Case &c : cases) {
        std::string error = runError(c.source);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.source << " -> " << error;
    }
    // Members that need no client work on an empty adapter.
    EXPECT_EQ(runError("e:ClearResponse() e:SetCallBackListener(print)"
                       " e:SetNetEventListener(nil) e:SetNetConnectListener(print)"),
              "");
}

TEST_F(LuaNetClientTest, LoadNetGivesTheLoopbackRecord) {
    run("a = velmor.loom.LuaNetClient.New('', 'g', {}) r = a:LoadNet(8111)");
    EXPECT_EQ(eval<std::string>("r.ip"), "127.0.0.1");
    EXPECT_EQ(eval<int>("r.port"), 8111);
    EXPECT_EQ(adapter("a")->conn1.port, 8111);
}

TEST_F(LuaNetClientTest, SessionAndPingAreTheClients) {
    run("w = velmor.loom.LuaNetClient.New('http://h:8201/', 'g', {}, 1) w.Session = 'sess-1'");
    EXPECT_EQ(eval<std::string>("w.Session"), "sess-1");
    EXPECT_EQ(adapter("w")->netClient()->getSession(), "sess-1");
    EXPECT_EQ(eval<int>("w.AveragePingTime"), adapter("w")->netClient()->getAveragePingTime());
    run("w:Destroy()");
}

// ---- end to end against the test servers ----

struct Route {
    const char *name;
    client::ConnectionProtocol protocol;
    bool forwarded;
    friend void PrintTo(const Route &route, std::ostream *os) { *os << route.name; }
};

class LuaNetClientServerTest : public NetScriptTest, public ::testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        NetScriptTest::SetUp();
        const Route &r = GetParam();
        // Forwarded: the server sits on another loopback address, reachable from the script's
        // rewritten address 127.0.0.1:port only through the forwarder's route.
        std::string host = r.forwarded ? "127.0.0.2" : "127.0.0.1";
        int port = startServer(host, r.forwarded);
        if (web())
            waitUntilServing(host, port);
        if (r.forwarded) {
            KeltVest::provision({"key", {{port, host, port}}});
            ASSERT_EQ(KeltVest::Start("key"), KeltVest::START_OK);
            EXPECT_TRUE(logged(engine::LogType::Error, KeltVest::START_MARKER));
        }
        address = web() ? "http://game.example.com:" + std::to_string(port) + "/some/path"
                        : "game.example.com:" + std::to_string(port);
        run("open('" + address + "', " + (web() ? "1" : "0") + ")");
        if (!web()) {
            run("net:Connect()");
            ASSERT_TRUE(pumpUntil("#calls == 1"));
            EXPECT_EQ(calls()[0], "status obj 0");
            run("calls = {}");
        }
    }
    bool web() const { return GetParam().protocol == client::ConnectionProtocol::Web; }
    // Forwarded runs need the same port free on both loopback addresses; a port found free on
    // 127.0.0.1 can be taken on 127.0.0.2 by a parallel test, so a few ports are tried.
    int startServer(const std::string &host, bool samePortOnBoth) {
        for (int attempt = 0;; ++attempt) {
            int port = samePortOnBoth ? freeLoopbackPort() : 0;
            try {
                if (web()) {
                    http = std::make_unique<devserver::HttpGameServer>(port, host);
                    return http->port();
                }
                devserver::GameServerOptions options;
                options.host = host;
                tcp = std::make_unique<devserver::GameServer>(options, port);
                return tcp->port();
            } catch (const std::exception &) {
                if (!samePortOnBoth || attempt == 4)
                    throw;
            }
        }
    }
    // The HTTP server cannot be stopped before its accept loop runs; one answered request (not
    // a game request, so not recorded) shows that it does.
    static void waitUntilServing(const std::string &host, int port) {
        Peer probe(host, port);
        ASSERT_TRUE(probe.connected());
        ASSERT_TRUE(probe.write("GET /ready HTTP/1.0\r\n\r\n"));
        EXPECT_NE(probe.read(12).find("HTTP/1."), std::string::npos);
    }
    std::uint64_t requests() { return web() ? http->requests().size() : tcp->requestCount(); }
    // Runs frames until every answer to what the script sent so far has been delivered, so a
    // check that some call never came cannot pass early. Over HTTP: once each request thread of
    // the client has handed its result over, one frame delivers them all. Over TCP: a marker
    // through the same connection; the server answers in order, and delayed requests in the
    // order they fall due, so a marker delayed as long as the longest delay sent before it
    // comes after every earlier answer.
    bool settle(int longestDelayMs = 0) {
        auto net = adapter("net")->netClient();
        if (web()) {
            auto &transport = static_cast<client::HttpClient &>(net->getTransport());
            if (!pumpUntilTrue([&] { return transport.requestsUnderWay() == 0; }))
                return false;
            VelmorLoom::update();
            return true;
        }
        bool answered = false;
        net->sendText("delay", R"({"ms":)" + std::to_string(longestDelayMs) + "}",
                      [&](client::MessageResponse &) { answered = true; });
        return pumpUntilTrue([&] { return answered; });
    }

    std::unique_ptr<devserver::GameServer> tcp;
    std::unique_ptr<devserver::HttpGameServer> http;
    std::string address;
};

TEST_P(LuaNetClientServerTest, ResponsesReachTheListenerWithTheirArgumentsInOrder) {
    run(R"(net:Send('echo', '{"a":1}', cb))");
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    EXPECT_EQ(calls()[0], R"(response obj echo 0 {"a":1} cb)");
    EXPECT_FALSE(eval<bool>("cbRan")) << "the listener decides whether to call the callback";
    if (web()) {
        ASSERT_EQ(http->requests().size(), 1u);
        EXPECT_EQ(http->requests()[0].path, "/echo") << "the address's path is not used";
    }
}

TEST_P(LuaNetClientServerTest, AFailedResultCarriesTheRequestsOwnText) {
    run(R"(net:Send('result', '{"code":3,"mine":"x"}', cb))");
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    EXPECT_EQ(calls()[0], R"(response obj result 3 {"code":3,"mine":"x"} cb)");
}

TEST_P(LuaNetClientServerTest, ACallbackWithoutResponseListenerIsConsumedSilently) {
    run(R"(net:SetCallBackListener(nil) net:Send('echo', '{"first":1}', cb))");
    ASSERT_TRUE(pumpUntilTrue([&] { return requests() == 1; }));
    ASSERT_TRUE(settle()) << "the first answer was handled without a listener";
    run(R"(net:SetCallBackListener(function(...) record('response', ...) end)
           net:Send('echo', '{"second":2}', cb))");
    ASSERT_TRUE(pumpUntil("#calls >= 1"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(calls(), std::vector<std::string>{R"(response obj echo 0 {"second":2} cb)"});
    EXPECT_FALSE(eval<bool>("cbRan"));
    EXPECT_TRUE(scriptErrors.empty());
}

TEST_P(LuaNetClientServerTest, SendWithoutCallbackDeliversNoAnswer) {
    run(R"(net:Send('echo', '{"a":1}', nil) net:Send('echo', '{"b":2}', cb))");
    ASSERT_TRUE(pumpUntilTrue([&] { return requests() == 2; }));
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(calls(), std::vector<std::string>{R"(response obj echo 0 {"b":2} cb)"});
}

TEST_P(LuaNetClientServerTest, ClearResponseForgetsPendingAnswers) {
    run(R"(net:Send('delay', '{"ms":100}', cb) net:ClearResponse()
           net:Send('echo', '{"after":1}', cb))");
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    ASSERT_TRUE(settle(100)) << "the forgotten answer has come";
    EXPECT_EQ(calls(), std::vector<std::string>{R"(response obj echo 0 {"after":1} cb)"});
}

TEST_P(LuaNetClientServerTest, ServerEventsAndStatusesReachTheirListeners) {
    if (web()) {
        ASSERT_TRUE(settle());
        EXPECT_TRUE(calls().empty()) << "a Web client never reports a status";
        EXPECT_TRUE(eval<bool>("net.IsConnected"));
        return;
    }
    EXPECT_TRUE(eval<bool>("net.IsConnected"));
    run(R"(net:Send('push', '{"cmd":"tick","count":2,"p":{"n":1}}', nil))");
    ASSERT_TRUE(pumpUntil("#calls == 2"));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{R"(event obj tick {"n":1})", R"(event obj tick {"n":1})"}));
    run("calls = {} net:Send('nop', '{}', cb)");
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    EXPECT_EQ(calls()[0], "response obj nop 0 nil cb") << "a success without parameters";
    run("calls = {} net:Send('close', '{}', nil)");
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    EXPECT_EQ(calls()[0], "status obj 7");
    EXPECT_FALSE(eval<bool>("net.IsConnected"));
    // Destroy after the status (here, after the client left the registry) still ends it.
    auto a = adapter("net");
    int id = a->netClient()->getId();
    ASSERT_TRUE(pumpUntilTrue([&] { return client::NetManager::getNetClient(id) == nullptr; }));
    run("net:Destroy()");
    EXPECT_EQ(client::NetManager::getNetClient(id), nullptr);
    EXPECT_EQ(calls(), std::vector<std::string>{"status obj 7"});
}

TEST_P(LuaNetClientServerTest, DestroyOfAConnectedAdapterGivesNoStatusCall) {
    auto a = adapter("net");
    int id = a->netClient()->getId();
    run("net:Destroy()");
    EXPECT_EQ(client::NetManager::getNetClient(id), nullptr);
    if (!web()) {
        EXPECT_TRUE(velmor::test::waitUntil([&] { return tcp->connectionCount() == 0; }))
            << "the socket is closed";
    }
    // Out of the registry the client is released: no frame reaches anything of it any more.
    VelmorLoom::update();
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(eval<bool>("net.IsConnected"));
    EXPECT_EQ(runError("net:Destroy()"), "") << "a second Destroy does no harm";
}

TEST_P(LuaNetClientServerTest, AScriptErrorInAListenerIsReportedOnceAndTheRestRunsOn) {
    run(R"(net:SetCallBackListener(function(o, cmd, code, text, f)
               record('response', o, cmd, code, text, f)
               if cmd == 'first' then error('listener broke') end
           end)
           net:Send('first', '{}', cb) net:Send('second', '{}', cb))");
    // The error stops at the client's queue, the owner's thread boundary: it is logged there,
    // the pump returns normally, and the answers after it are still delivered.
    ASSERT_TRUE(pumpUntil("#calls == 2"));
    ASSERT_EQ(scriptErrors.size(), 1u);
    EXPECT_NE(scriptErrors[0].find("listener broke"), std::string::npos) << scriptErrors[0];
    EXPECT_TRUE(logged(engine::LogType::Exception, "error in a LuaNetClient listener"));
    auto all = calls();
    EXPECT_NE(std::find(all.begin(), all.end(), "response obj second 0 {} cb"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "response obj first 0 {} cb"), all.end());
    // Web answers may come in either order; TCP answers keep theirs.
    if (!web())
        EXPECT_EQ(all[0], "response obj first 0 {} cb");
}

TEST_P(LuaNetClientServerTest, DestroyReleasesTheListenersAndTheTable) {
    run(R"(held = setmetatable({}, {__mode = 'v'})
           held.owner = owner held.listener = function() end
           net:SetNetEventListener(held.listener) owner = nil
           net:Destroy())");
    state.collectReleased();
    run("collectgarbage() collectgarbage()");
    EXPECT_TRUE(eval<bool>("held.owner == nil and held.listener == nil"))
        << "the adapter let go of the script's table and functions";
}

TEST_P(LuaNetClientServerTest, ADroppedAdapterServesItsConnectionUntilItEnds) {
    std::weak_ptr<LuaNetClient> weak = adapter("net");
    int id = weak.lock()->netClient()->getId();
    run("__probe = nil net = nil collectgarbage() collectgarbage()");
    ASSERT_FALSE(weak.expired()) << "a live connection keeps its adapter";
    if (web()) {
        client::NetManager::killConnection(id);
        run("collectgarbage() collectgarbage()");
        EXPECT_TRUE(weak.expired()) << "once its client is gone the adapter goes too";
        return;
    }
    // Through the forwarder the client is connected once the forwarder accepted it; the server
    // sees the connection a moment later.
    ASSERT_TRUE(pumpUntilTrue([&] { return tcp->connectionCount() == 1; }));
    tcp->pushEvent("late", nullptr);
    ASSERT_TRUE(pumpUntil("#calls == 1"));
    EXPECT_EQ(calls()[0], "event obj late nil");
    tcp->closeAll();
    ASSERT_TRUE(pumpUntil("#calls == 2"));
    EXPECT_EQ(calls()[1], "status obj 7");
    run("collectgarbage() collectgarbage()");
    EXPECT_TRUE(weak.expired()) << "after its last status the collector frees the adapter";
    EXPECT_EQ(client::NetManager::getNetClient(id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LuaNetClientServerTest,
    ::testing::Values(Route{"TcpDirect", client::ConnectionProtocol::Tcp, false},
                      Route{"TcpForwarded", client::ConnectionProtocol::Tcp, true},
                      Route{"WebDirect", client::ConnectionProtocol::Web, false},
                      Route{"WebForwarded", client::ConnectionProtocol::Web, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace velmor::loom::test
