/*
 * Runs real clients against servers inside the test process and checks what their owner sees. A
 * client is registered when it is created, connects on request, and hands its results over when
 * NetManager::processEvents is pumped, so the tests wait by pumping until a callback has left its
 * mark. The TCP tests first wait for the connect code and then send. Besides plain answers they
 * cover the order of requests, closing from either side, errors thrown by callbacks, and a server
 * that stops reading.
 */
#include "net/client/VelmorClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"
#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "net/client/base/Errors.h"
#include "net/client/data/TObject.h"
#include "net/client/transport/SocketEngine.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

using devserver::GameServer;

class VelmorClientTest : public test::NetTest {
protected:
    // Gives a registered client that is not yet connected. Its listeners write into this fixture,
    // so no event may reach them after the fixture is gone; the base TearDown kills every
    // connection before the members are destroyed.
    std::shared_ptr<VelmorClient> tcpClient(const std::string &address) {
        auto client = VelmorClient::create(address, "game", ConnectionProtocol::Tcp);
        client->addEventListener(VelmorClient::EVENT_CONNECT, [this](Event &evt) {
            codes.push_back(std::any_cast<SocketCode>(evt.getParameter(VelmorClient::PARAM_CODE)));
        });
        client->addEventListener(VelmorClient::EVENT_ONEVENT, [this](Event &evt) {
            events.push_back(
                std::any_cast<std::shared_ptr<Message>>(evt.getParameter(VelmorClient::PARAM_MSG)));
        });
        return client;
    }
    // Codes in the order they were dispatched: the first is the result of connecting, and a second
    // one appears only when the connection ends by itself.
    std::vector<SocketCode> codes;
    std::vector<std::shared_ptr<Message>> events;
};

TEST_F(VelmorClientTest, IdsCountUpAndAreNeverReused) {
    // Nothing connects here, so no server has to listen on this address; creating the client is
    // enough to give it an id and register it.
    auto a = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    auto b = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    NetManager::killConnection(b->getId());
    // Created after b has left the registry. If a got 5 and b got 6, this one must get 7, not the
    // freed 6.
    auto c = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    EXPECT_EQ(b->getId(), a->getId() + 1);
    EXPECT_EQ(c->getId(), b->getId() + 1);
    EXPECT_EQ(NetManager::getNetClient(a->getId()), a);
    EXPECT_EQ(NetManager::getNetClient(b->getId()), nullptr);
    EXPECT_EQ(NetManager::getNetClient(c->getId()), c);
}

TEST_F(VelmorClientTest, RegistryRefusesNullAndDuplicates) {
    try {
        NetManager::addNetClient(nullptr);
        FAIL() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_STREQ(e.what(), "Controller is null, it can't be added.");
    }
    // create() has already registered the client, so adding it by hand is the duplicate.
    auto a = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    try {
        NetManager::addNetClient(a);
        FAIL() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "A controller with id: " + std::to_string(a->getId()) +
                      " already exists! Controller can't be added: " + a->ToString());
    }
}

TEST_F(VelmorClientTest, RequestAndResponseOverTcp) {
    GameServer server;
    auto client = tcpClient(server.address());
    EXPECT_FALSE(client->isConnected());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes[0], SocketCode::Connect);
    EXPECT_TRUE(client->isConnected());
    // The response is copied out of the callback, because it is checked after the callback has
    // returned.
    std::optional<MessageResponse> answer;
    auto sent =
        client->sendText("echo", R"({"hello":"world"})", [&](MessageResponse &r) { answer = r; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->returnCode, 0);
    // The response carries the very message object that sendText returned, so a caller can match
    // an answer to its request by pointer.
    EXPECT_EQ(answer->messageData, sent);
    EXPECT_EQ(sent->textParam, R"({"hello":"world"})");
}

TEST_F(VelmorClientTest, SendsKeepTheirOrder) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    std::vector<int> order;
    // All 200 are sent without waiting, so many are under way together; each answer brings back
    // its own i, which shows the order they came home in.
    for (int i = 0; i < 200; ++i)
        client->sendText(
            "echo", R"({"i":)" + std::to_string(i) + "}",
            [&order](MessageResponse &r) { order.push_back(r.messageData->param->getInt("i")); });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 200; }));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[i], i);
}

// Short requests are written from the caller's thread while the send thread is idle, long ones
// go through the send thread; mixed, they still reach the server and come back in call order.
TEST_F(VelmorClientTest, DirectAndQueuedSendsKeepTheirOrder) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    constexpr int COUNT = 300;
    // One hundred characters over the limit for direct writing, so a request that carries the pad
    // has to take the queue.
    std::string pad(SocketEngine::MAX_DIRECT_TEXT + 100, 'x');
    std::vector<int> order;
    for (int i = 0; i < COUNT; ++i) {
        std::string text = R"({"i":)" + std::to_string(i);
        // Every third request is long: 100 of the 300 are queued, and the 200 short ones may be
        // written directly. A short one that overtook a long one still in the queue would break
        // the order.
        if (i % 3 == 0)
            text += R"(,"pad":")" + pad + R"(")";
        client->sendText("echo", text + "}", [&order](MessageResponse &r) {
            order.push_back(r.messageData->param->getInt("i"));
        });
        // Pumping at 0, 50, 100 and so on lets answers be handled while requests are still being
        // sent.
        if (i % 50 == 0)
            NetManager::processEvents();
    }
    ASSERT_TRUE(pumpUntil([&] { return order.size() == COUNT; }));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(order[i], i);
    // The order of answers alone does not show what arrived first, so the server's received frames
    // are checked as well: the numbers in "$gi" must run 1, 2, 3 up to 300 without a gap.
    int gid = 0;
    for (const auto &frame : server.receivedFrames()) {
        // The body starts after five bytes, and a first byte other than 0 means that it is
        // compressed and must be unpacked before parsing.
        ByteArray body(frame.data() + 5, frame.size() - 5);
        if (frame[0] != 0)
            body.uncompress();
        auto obj = TObject::newFromBinaryData(body);
        // Frames with another action carry no request number and are passed over.
        if (obj->getByte("a") == ACTION_OPERATION)
            ASSERT_EQ(obj->getTObject("p")->getInt("$gi"), ++gid);
    }
    EXPECT_EQ(gid, COUNT);
}

TEST_F(VelmorClientTest, ClearResponseDropsAnswersToEarlierRequests) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // Each callback adds a different amount, so the sum tells which ones ran: 10 + 100 = 110 is
    // right, and 111 would mean that the dropped callback was called too.
    int called = 0;
    client->sendText("delay", R"({"ms":50})", [&](MessageResponse &) { ++called; });
    client->clearResponse();
    client->sendText("echo", "{}", [&](MessageResponse &) { called += 10; });
    // The server answers delayed requests in the order they fell due: the dropped answer comes
    // before this later one's.
    client->sendText("delay", R"({"ms":50})", [&](MessageResponse &) { called += 100; });
    ASSERT_TRUE(pumpUntil([&] { return called >= 110; }));
    EXPECT_EQ(called, 110);
}

TEST_F(VelmorClientTest, ServerCloseDispatchesCode7AndLeavesTheRegistry) {
    GameServer server;
    auto client = tcpClient(server.address());
    int id = client->getId();
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    client->sendText("close", "{}", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
    EXPECT_EQ(codes[1], SocketCode::DisconnectByServer);
    EXPECT_EQ(static_cast<int>(codes[1]), 7);
    EXPECT_FALSE(client->isConnected());
    // The registry is looked at only after one more pump following the close.
    NetManager::processEvents();
    EXPECT_EQ(NetManager::getNetClient(id), nullptr);
}

// Round trips with the pump in a tight loop: each answer comes soon after the one before, so the
// reader watches the socket between answers instead of blocking. It must still see every answer
// and a close of either side.
class VelmorClientCloseTrafficTest : public VelmorClientTest {
protected:
    // Leaves a connected client with 50 finished round trips behind it, so each test starts while
    // the reader has just been busy. A failed assertion here keeps the test body from running.
    void SetUp() override {
        VelmorClientTest::SetUp();
        client = tcpClient(server.address());
        client->connect();
        ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
        for (int i = 0; i < 50; ++i) {
            // Stays -1 until the answer is in, so a wait that runs out of time fails the
            // comparison below. Each answer is awaited before the next request is sent, which also
            // keeps the captured local alive for its callback.
            int seq = -1;
            client->sendText(
                "echo", R"({"seq":)" + std::to_string(i) + "}",
                [&](MessageResponse &r) { seq = r.messageData->param->getInt("seq"); });
            velmor::test::pumpUntil([] { NetManager::processEvents(); }, [&] { return seq >= 0; });
            ASSERT_EQ(seq, i);
        }
    }
    // Declared before the client, so it is destroyed after it: members go in reverse order.
    GameServer server;
    std::shared_ptr<VelmorClient> client;
};

TEST_F(VelmorClientCloseTrafficTest, ServerCloseIsReportedOnce) {
    // The id is kept so that the registry can still be asked once the client is out of it.
    int id = client->getId();
    client->sendText("close", "{}", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
    // Out of the registry the client is released: nothing more can reach its owner.
    ASSERT_TRUE(pumpUntil([&] { return NetManager::getNetClient(id) == nullptr; }));
    // The whole list is compared, so a second close report would fail the test.
    EXPECT_EQ(codes,
              (std::vector<SocketCode>{SocketCode::Connect, SocketCode::DisconnectByServer}));
}

TEST_F(VelmorClientCloseTrafficTest, KillingTheClientEndsItsReaderQuietly) {
    NetManager::killConnection(client->getId());
    client.reset(); // joins the reader
    EXPECT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }));
    // Only the connect code is there: closing from this side is not reported to the owner, and the
    // reader logs no receive error about it.
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(log.count("Receiving"), 0);
}

TEST_F(VelmorClientTest, ServerEventsReachListenersWhileConnected) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // Asks the server to send three events named "deal", each with p as its data. They are not
    // answers to a request, so they arrive through the event listener.
    client->sendText("push", R"({"cmd":"deal","count":3,"p":{"card":7}})", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[0]->command, "deal");
    EXPECT_EQ(events[2]->textParam, R"({"card":7})");
}

TEST_F(VelmorClientTest, KillConnectionIsSilentAndUnknownIdsAreIgnored) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // An id that is not registered must leave the other clients alone; the next line checks that
    // this one is still there.
    NetManager::killConnection(999999);
    EXPECT_EQ(NetManager::getNetClient(client->getId()), client);
    int answered = 0;
    // Leaves an answer outstanding, so that the kill happens with a request still open.
    client->sendText("delay", R"({"ms":30})", [&](MessageResponse &) { ++answered; });
    NetManager::killConnection(client->getId());
    // Once the server has seen the close, the delayed answer can never come: it is dropped with
    // the connection. The registry is pumped meanwhile, as a frame would.
    EXPECT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }));
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(NetManager::getNetClient(client->getId()), nullptr);
}

TEST_F(VelmorClientTest, DebugPrintLogsRequestsResponsesAndEvents) {
    // The setting belongs to the manager, not to one client, so it is switched off again below
    // before the log is checked.
    NetManager::setDebug_print(true);
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    bool done = false;
    client->sendText("x", "{}", [&](MessageResponse &) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // An event without data must still be logged, with "null" in place of its text.
    server.pushEvent("y", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    NetManager::setDebug_print(false);
    EXPECT_TRUE(log.has(LoggerLevel::DEBUG, "Requst [TCP->x] ->param:{}"));
    EXPECT_TRUE(log.has(LoggerLevel::DEBUG, "Response [TCP->x] ->result:0 param:{}"));
    EXPECT_TRUE(log.has(LoggerLevel::DEBUG, "Event [TCP->y] data:null"));
}

TEST_F(VelmorClientTest, WebClientIsConnectedAtOnceAndNeverDispatchesConnect) {
    devserver::HttpGameServer server;
    auto client = VelmorClient::create(server.baseUrl(), "game", ConnectionProtocol::Web);
    bool connectEvent = false;
    client->addEventListener(VelmorClient::EVENT_CONNECT, [&](Event &) { connectEvent = true; });
    // True before connect() is called, unlike a TCP client, which is not connected until it has
    // been told to connect.
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->getProtocol(), ConnectionProtocol::Web);
    client->connect();
    std::optional<int> code;
    client->sendText("echo", R"({"a":1})", [&](MessageResponse &r) { code = r.returnCode; });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 0);
    // Checked after a full round trip, during which the registry was pumped, so a connect event
    // would have had its chance to arrive.
    EXPECT_FALSE(connectEvent);
    EXPECT_EQ(client->getAveragePingTime(), 300);
}

TEST_F(VelmorClientTest, ListenerErrorIsLoggedAtThePumpAndTheRestRunsOn) {
    GameServer server;
    auto client = tcpClient(server.address());
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // A separate capture for the engine's log, where the callback's exception is expected; the
    // fixture's own log takes the network framework's lines.
    velmor::test::LogCapture engineLog;
    std::vector<std::string> calls;
    client->sendText("echo", R"({"n":1})", [&](MessageResponse &) {
        // Recorded before the throw, so the list shows that the callback ran even though it
        // failed.
        calls.push_back("first");
        throw std::runtime_error("script error");
    });
    client->sendText("echo", R"({"n":2})", [&](MessageResponse &) { calls.push_back("second"); });
    int escaped = 0;
    // The pump step is written out here instead of using the fixture's helper, so that an
    // exception leaving processEvents is counted and does not end the test.
    velmor::test::pumpUntil(
        [&] {
            try {
                NetManager::processEvents();
            } catch (const std::exception &) {
                ++escaped;
            }
        },
        [&] { return calls.size() >= 2; });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(escaped, 0) << "the error stops at the pump, the owner's thread boundary";
    ASSERT_EQ(engineLog.count(engine::LogType::Exception), 1);
    EXPECT_TRUE(engineLog.contains(engine::LogType::Exception, "script error"));
    EXPECT_TRUE(client->isConnected()) << "an owner's error does not cost the connection";
}

} // namespace
} // namespace velmor::client

namespace velmor::client {
namespace {

// The descriptor of this process's socket connected to the loopback port, or -1.
int socketConnectedTo(std::uint16_t port) {
    // Tries the descriptors 0 to 1023 in turn. getpeername fails for one that is closed, is no
    // socket or has no peer, so the listening socket is passed over and only a connected one can
    // match.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST_F(VelmorClientTest, KillingAClientBlockedOnAStalledServerDoesNotHang) {
    // A server that accepts and never reads: the send thread's writes block once the socket
    // buffers are full.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose a free one; getsockname below reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr *>(&addr), length);
    ::listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length);
    auto client = tcpClient("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    client->connect();
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    // Letters that do not compress, so that what is queued is far more than the buffers hold.
    std::string letters(30000, 'x');
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A fixed start value gives the same text on every run. The multiplication wraps at 32 bits,
    // which is well defined for unsigned numbers.
    std::uint32_t seed = 12345;
    for (char &letter : letters) {
        seed = seed * 1664525u + 1013904223u;
        // The top eight bits give 0 to 255, and the remainder by 62 picks one of the letters and
        // digits; 130, for example, gives 130 % 62 = 6, which is 'G'.
        letter = alphabet[(seed >> 24) % alphabet.size()];
    }
    std::string big = R"({"s":")" + letters + R"("})";
    // About 400 * 30000 characters, or 12 million, none of which the other side will read.
    for (int i = 0; i < 400; ++i)
        client->sendText("echo", big, nullptr);
    // The client's socket takes no more bytes: far more is queued than the buffers hold, so the
    // send thread's write cannot finish.
    ASSERT_TRUE(velmor::test::waitUntil([&] {
        // poll with a zero timeout returns 0 when the socket cannot take more bytes at this
        // moment. The descriptor is tested first because poll ignores a negative one and would
        // also return 0, making a missing socket look like a full one.
        pollfd writable{socketConnectedTo(ntohs(addr.sin_port)), POLLOUT, 0};
        return writable.fd >= 0 && ::poll(&writable, 1, 0) == 0;
    }));
    // The time covers both the kill and the release of the test's own reference. The listener
    // stays open until after the measurement, so that closing it cannot be what frees the blocked
    // write.
    auto start = std::chrono::steady_clock::now();
    NetManager::killAllConnection();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::close(listener);
}

} // namespace
} // namespace velmor::client
