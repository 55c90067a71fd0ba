// How a TCP connection begins and ends, against peers that close, reset or fall silent: every
// end gives one status, closes the socket and leaves no thread and no descriptor behind, and a
// client whose connection ended can connect again and report the new connection's statuses.
// Thread and descriptor counts and peak memory are read from /proc for the test's own process.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "NetFaultFixture.h"
#include "ProcessFootprint.h"
#include "RawPeer.h"
#include "net/client/NetManager.h"
#include "net/client/transport/LagMonitor.h"
#include "net/client/transport/SocketEngine.h"
#include "net/client/transport/SocketTcp.h"
#include "support/LiveThreads.h"
#include "support/ManualNetClock.h"
#include "support/Wait.h"

namespace velmor::faults {
namespace {

class ConnectionLifecycleFaultTest : public NetFaultFixture {
protected:
    // A port where nothing listens: taken from a listener closed at once.
    static std::uint16_t closedPort() {
        RawPeer probe;
        return probe.port();
    }

    // Connects c to peer, which accepts; true once "connect" reported Connect.
    bool connectTo(VelmorClient &c, RawPeer &peer) {
        std::size_t before = codes.size();
        c.connect();
        if (!peer.accept())
            return false;
        return pumpUntil([&] { return codes.size() > before; }) &&
               codes.back() == SocketCode::Connect;
    }

    // One request "tag" over a connected client, answered by the peer; true when the answer
    // arrived and the peer read the request id `expectedId`.
    bool roundTrip(VelmorClient &c, RawPeer &peer, const std::string &tag, int expectedId) {
        request(c, tag);
        auto ids = peer.readRequests(1);
        if (ids != std::vector<int>{expectedId}) {
            ADD_FAILURE() << "request ids read: " << ::testing::PrintToString(ids);
            return false;
        }
        peer.write(responseFrame(ids[0], R"({"tag":")" + tag + R"("})"));
        return pumpUntil([&] { return answers[tag] == std::vector<int>{0}; });
    }

    // Pumps until the client has left the registry.
    bool leftRegistry(const VelmorClient &c) {
        int id = c.getId();
        return pumpUntil([&] { return NetManager::getNetClient(id) == nullptr; });
    }
};

TEST_F(ConnectionLifecycleFaultTest, ConnectAgainAfterTheConnectionEndedMakesAFreshConnection) {
    enum class End { ServerCloses, ServerResets, IdleTimeOut, Refused, OwnerKills };
    struct Case {
        const char *name;
        End end;
        std::vector<SocketCode> firstCodes; // what the first connection reported
    };
    const Case cases[] = {
        {"the server closed",
         End::ServerCloses,
         {SocketCode::Connect, SocketCode::DisconnectByServer}},
        {"the server reset",
         End::ServerResets,
         {SocketCode::Connect, SocketCode::DisconnectByServer}},
        {"the idle time-out",
         End::IdleTimeOut,
         {SocketCode::Connect, SocketCode::TimeoutDisconnect}},
        {"the connect was refused", End::Refused, {SocketCode::ExceptionOnConnect}},
        {"the owner killed it", End::OwnerKills, {SocketCode::Connect}},
    };
    // The clients' clock stands still unless a case moves it: only the idle case does.
    velmor::test::ManualNetClock time;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codes.clear();
        answers.clear();
        NetManager::setTIMEOUT_TIME(c.end == End::IdleTimeOut ? 1 : 10);
        int threads = ProcessFootprint::threads();
        int descriptors = ProcessFootprint::descriptors();
        {
            std::uint16_t port = closedPort();
            auto first = std::make_unique<RawPeer>(4, port);
            auto net = client(first->address());
            if (c.end == End::Refused) {
                first.reset();
                net->connect();
                ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
                first = std::make_unique<RawPeer>(4, port);
            } else {
                ASSERT_TRUE(connectTo(*net, *first));
                ASSERT_TRUE(roundTrip(*net, *first, "first", 1));
            }
            switch (c.end) {
            case End::ServerCloses:
                first->closeConnection();
                break;
            case End::ServerResets:
                first->resetConnection();
                break;
            case End::OwnerKills:
                // Killing removes the listeners: the owner adds them again to hear the next one.
                NetManager::killConnection(net->getId());
                watch(*net);
                break;
            case End::IdleTimeOut:
                // More than TIMEOUT_TIME (1) whole seconds without a packet pass at once.
                time.advance(2);
                break;
            case End::Refused:
                break;
            }
            // Out of the registry the client is released: nothing more of the first connection
            // can reach its owner, before or after the second connection's statuses.
            ASSERT_TRUE(leftRegistry(*net));
            EXPECT_EQ(codes, c.firstCodes);

            // The same client connects again: a fresh connection, its statuses reported, its
            // request ids from 1 again.
            NetManager::setTIMEOUT_TIME(10);
            ASSERT_TRUE(connectTo(*net, *first));
            EXPECT_EQ(NetManager::getNetClient(net->getId()), net) << "registered again";
            EXPECT_TRUE(net->isConnected());
            EXPECT_TRUE(roundTrip(*net, *first, "second", 1));
            std::vector<SocketCode> both = c.firstCodes;
            both.push_back(SocketCode::Connect);
            EXPECT_EQ(codes, both) << "the second connection added only its own Connect";
            NetManager::killConnection(net->getId());
            EXPECT_FALSE(first->readPacket(2000)) << "the client closed its side";
        }
        // A joined thread may still be listed by the system for a moment after its join.
        velmor::test::waitUntil([&] { return ProcessFootprint::threads() == threads; });
        EXPECT_EQ(ProcessFootprint::threads(), threads) << "every thread of both connections ended";
        EXPECT_EQ(ProcessFootprint::descriptors(), descriptors) << "every descriptor was closed";
    }
}

TEST_F(ConnectionLifecycleFaultTest, ConnectWhileConnectingOrConnectedLogsOnceAndChangesNothing) {
    RawPeer peer;
    auto net = client(peer.address());
    net->connect();
    net->connect(); // while connecting
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    net->connect(); // while connected
    EXPECT_EQ(logCount("Calling connect when the socket is not disconnected"), 2);
    // Every connect thread has ended: a second connection, had one been made, would be waiting
    // at the listener by now.
    ASSERT_TRUE(velmor::test::waitUntil(
        [] { return !velmor::test::threadAlive(SocketTcp::CONNECT_THREAD_NAME); }));
    EXPECT_FALSE(peer.pendingConnection(0)) << "no second connection was opened";
    request(*net, "a");
    auto ids = peer.readRequests(1);
    ASSERT_EQ(ids, std::vector<int>{1});
    peer.write(responseFrame(ids[0], R"({"tag":"a"})"));
    ASSERT_TRUE(pumpUntil([&] { return answers["a"] == std::vector<int>{0}; }));
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
}

TEST_F(ConnectionLifecycleFaultTest, LateConnectStartsTheIdleClockAtTheConnect) {
    // The client is made long before it connects: more than TIMEOUT_TIME whole seconds of its
    // clock, which the test moves by hand.
    NetManager::setTIMEOUT_TIME(1);
    velmor::test::ManualNetClock time;
    RawPeer peer;
    auto net = client(peer.address());
    time.advance(2.2);
    NetManager::processEvents(); // the idle test runs in the pump, on this thread
    ASSERT_TRUE(codes.empty());
    net->connect();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // Just under two seconds after the connect: one whole second, not more than TIMEOUT_TIME.
    time.advance(2 - 1.0 / 256);
    NetManager::processEvents();
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect}) << "not TimeoutDisconnect";
    request(*net, "a");
    auto ids = peer.readRequests(1);
    ASSERT_EQ(ids, std::vector<int>{1});
    peer.write(responseFrame(ids[0], R"({"tag":"a"})"));
    EXPECT_TRUE(pumpUntil([&] { return answers["a"] == std::vector<int>{0}; }));
    EXPECT_TRUE(net->isConnected());
}

TEST_F(ConnectionLifecycleFaultTest, TimeOutClosesTheSocketAndAPushingServerCannotGrowTheClient) {
    // Memory bound for the whole flood after the time-out: the client reads nothing more.
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(32 * 1024);
    NetManager::setTIMEOUT_TIME(1);
    int threads = ProcessFootprint::threads();
    int descriptors = ProcessFootprint::descriptors();
    {
        RawPeer peer;
        velmor::test::ManualNetClock time;
        auto net = client(peer.address());
        ASSERT_TRUE(connectTo(*net, peer));
        time.advance(2); // more than TIMEOUT_TIME whole seconds without a packet
        ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
        EXPECT_EQ(codes,
                  (std::vector<SocketCode>{SocketCode::Connect, SocketCode::TimeoutDisconnect}));
        ProcessFootprint::resetPeak();
        long start = ProcessFootprint::rssKb();
        // The server wakes up and pushes events as fast as it can: the writes must fail, as the
        // client has closed its side, instead of piling up in the client.
        Bytes burst;
        Bytes one = eventFrame("push", R"({"n":1})");
        for (int i = 0; i < 1000; ++i)
            burst.insert(burst.end(), one.begin(), one.end());
        std::atomic<bool> writeFailed{false};
        std::thread flood([&] {
            auto end = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < end) {
                if (::send(peer.connection(), burst.data(), burst.size(), MSG_NOSIGNAL) < 0) {
                    writeFailed = true;
                    return;
                }
            }
        });
        pumpUntil([&] { return writeFailed.load(); }, 6s);
        flood.join();
        EXPECT_TRUE(writeFailed) << "the client's socket is closed: the server's writes fail";
        EXPECT_TRUE(events.empty()) << "nothing is delivered after the time-out";
        EXPECT_EQ(NetManager::getNetClient(net->getId()), nullptr);
        long growth = ProcessFootprint::peakKb() - start;
        EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
        RecordProperty("peak_growth_kb", std::to_string(growth));
    }
    velmor::test::waitUntil([&] { return ProcessFootprint::threads() == threads; });
    EXPECT_EQ(ProcessFootprint::threads(), threads);
    EXPECT_EQ(ProcessFootprint::descriptors(), descriptors);
}

TEST_F(ConnectionLifecycleFaultTest, ClientsThatLeftTheRegistryHoldNoThreadAndNoDescriptor) {
    // Owners that keep their clients after the server closed (as scripts do until they call
    // Destroy, or for good when they never do).
    constexpr int RECONNECTS = 200;
    int threads = ProcessFootprint::threads();
    int descriptors = ProcessFootprint::descriptors();
    RawPeer peer(RECONNECTS);
    std::vector<std::shared_ptr<VelmorClient>> kept;
    for (int i = 0; i < RECONNECTS; ++i) {
        auto net = client(peer.address());
        std::size_t before = codes.size();
        net->connect();
        ASSERT_TRUE(peer.accept());
        peer.closeConnection();
        ASSERT_TRUE(pumpUntil([&] { return codes.size() >= before + 2; }));
        kept.push_back(net);
    }
    ASSERT_TRUE(pumpUntil([] { return NetManager::clientCount() == 0; }));
    // The peer's listener is the one descriptor the test added.
    EXPECT_EQ(ProcessFootprint::descriptors(), descriptors + 1);
    velmor::test::waitUntil([&] { return ProcessFootprint::threads() == threads; });
    EXPECT_EQ(ProcessFootprint::threads(), threads);
    EXPECT_EQ(static_cast<int>(codes.size()), 2 * RECONNECTS);
}

TEST_F(ConnectionLifecycleFaultTest, AcceptAndCloseGivesConnectThenDisconnectByServerOnce) {
    // The server closes while the client's first ping and a request are being written: the
    // writer and the reader both find the connection over, and only one of them may say so.
    constexpr int ROUNDS = 100;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        RawPeer peer(ROUNDS);
        for (int round = 0; round < ROUNDS; ++round) {
            codes.clear();
            auto net = VelmorClient::create(peer.address(), "game", ConnectionProtocol::Tcp);
            net->addEventListener(VelmorClient::EVENT_CONNECT, [&](Event &evt) {
                auto code = std::any_cast<SocketCode>(evt.getParameter(VelmorClient::PARAM_CODE));
                codes.push_back(code);
                if (code == SocketCode::Connect)
                    net->sendText("echo", "{}", [](MessageResponse &) {});
            });
            net->connect();
            ASSERT_TRUE(peer.accept());
            if (reset)
                peer.resetConnection();
            else
                peer.closeConnection();
            // Pumped directly, not through the registry, so that a second status would show.
            velmor::test::pumpUntil([&] { net->processEvent(); },
                                    [&] { return codes.size() >= 2; });
            // Then until no thread could still report: the connect thread and the reader have
            // ended, the ping timer was joined by the close the status queued, and the send
            // thread has nothing left of the request. One more pump delivers what they queued.
            auto &engine = static_cast<SocketEngine &>(net->getTransport());
            auto quiet = [&] {
                return engine.queuedActions() == 0 && net->isSendIdle() &&
                       !velmor::test::threadAlive(SocketTcp::CONNECT_THREAD_NAME) &&
                       !velmor::test::threadAlive(SocketTcp::READER_THREAD_NAME) &&
                       !velmor::test::threadAlive(LagMonitor::TIMER_THREAD_NAME);
            };
            ASSERT_TRUE(velmor::test::pumpUntil([&] { net->processEvent(); }, quiet))
                << "round " << round;
            net->processEvent();
            ASSERT_EQ(codes, (std::vector<SocketCode>{SocketCode::Connect,
                                                      SocketCode::DisconnectByServer}))
                << "round " << round;
            NetManager::killConnection(net->getId());
        }
    }
}

TEST_F(ConnectionLifecycleFaultTest, ClientKilledDuringItsOwnPumpCostsNoOtherClientItsFrame) {
    // Three clients with an event each; the first one's listener kills its own client (as a
    // script's Destroy does). One pump must still deliver the other two events.
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::shared_ptr<VelmorClient>> nets;
    std::vector<std::string> delivered;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        auto net = VelmorClient::create(peers.back()->address(), "game", ConnectionProtocol::Tcp);
        int id = net->getId();
        std::string name = "c" + std::to_string(i);
        net->addEventListener(VelmorClient::EVENT_ONEVENT, [&delivered, name, id, i](Event &) {
            delivered.push_back(name);
            if (i == 0)
                NetManager::killConnection(id);
        });
        std::atomic<bool> connected{false};
        net->addEventListener(VelmorClient::EVENT_CONNECT,
                              [&connected](Event &) { connected = true; });
        net->connect();
        ASSERT_TRUE(peers.back()->accept());
        ASSERT_TRUE(pumpUntil([&] { return connected.load(); }));
        nets.push_back(net);
    }
    for (auto &peer : peers)
        peer->write(eventFrame("deal", "{}"));
    // Every client has its event queued before the one pump that is looked at.
    auto queued = [&] {
        for (int i = 0; i < 3; ++i)
            if (static_cast<SocketEngine &>(nets[i]->getTransport()).queuedActions() == 0)
                return false;
        return true;
    };
    ASSERT_TRUE(velmor::test::waitUntil(queued));
    NetManager::processEvents();
    EXPECT_EQ(delivered, (std::vector<std::string>{"c0", "c1", "c2"}));
    EXPECT_EQ(NetManager::getNetClient(nets[0]->getId()), nullptr);
    EXPECT_EQ(NetManager::clientCount(), 2u);
}

TEST_F(ConnectionLifecycleFaultTest, ThreadsOfAConnectionCarryTheirOwnNames) {
    RawPeer peer;
    auto net = client(peer.address());
    ASSERT_TRUE(connectTo(*net, peer));
    auto count = [](const std::vector<std::string> &names, const std::string &name) {
        return std::count(names.begin(), names.end(), name);
    };
    // The connect thread's name, as the system cuts it.
    const std::string connectName = std::string(SocketTcp::CONNECT_THREAD_NAME).substr(0, 15);
    // A new thread bears its creator's name until its first step names it, and the connect
    // thread ends a moment after it started the reader.
    std::vector<std::string> names;
    velmor::test::pumpUntil([&] { names = ProcessFootprint::threadNames(); },
                            [&] {
                                return count(names, "lorrix reader") == 1 &&
                                       count(names, "lorrix send") == 1 &&
                                       count(names, "lorrix ping") == 1 &&
                                       count(names, connectName) == 0;
                            },
                            2s);
    EXPECT_EQ(count(names, "lorrix reader"), 1) << ::testing::PrintToString(names);
    EXPECT_EQ(count(names, connectName), 0) << "no thread goes on under the connect thread's name";
    EXPECT_EQ(count(names, "lorrix send"), 1);
    EXPECT_EQ(count(names, "lorrix ping"), 1);
    NetManager::killConnection(net->getId());
    names = ProcessFootprint::threadNames();
    EXPECT_EQ(count(names, "lorrix reader") + count(names, "lorrix send") +
                  count(names, "lorrix ping"),
              0)
        << ::testing::PrintToString(names);
}

} // namespace
} // namespace velmor::faults
