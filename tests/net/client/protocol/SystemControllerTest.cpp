/*
 * Runs a SocketEngine against a GameServer started by the test and checks both the bytes that
 * reach the server and what comes back to the caller. A test connects, writes messages, then pumps
 * processEvent until callbacks have filled its vectors, and only then asserts; a check placed
 * before the pump might find them still empty. Frames are compared as raw bytes or decoded again
 * behind their five-byte header. The last two tests need no connection and feed LagMonitor with
 * made-up tick values.
 */
#include "net/client/protocol/SystemController.h"

#include <gtest/gtest.h>

#include "devserver/GameServer.h"
#include "net/client/Hex.h"
#include "net/client/NetTestSupport.h"
#include "net/client/base/Errors.h"
#include "net/client/data/TObject.h"
#include "net/client/transport/LagMonitor.h"
#include "net/client/transport/SocketEngine.h"
#include "support/ManualNetClock.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

using devserver::GameServer;
using devserver::GameServerOptions;
using test::toHex;

// One connected engine against the test server, pumped directly.
class SystemControllerTest : public test::NetTest {
protected:
    // Both callbacks are set before engine->connect, so the first status cannot slip past them.
    // The function has to stay void, because ASSERT_* leaves it with a plain return.
    void connect(GameServerOptions options = {}) {
        server = std::make_unique<GameServer>(options);
        engine = std::make_unique<SocketEngine>();
        engine->setOnConnect([this](SocketCode code) { codes.push_back(code); });
        engine->setOnEvent([this](const std::shared_ptr<Message> &msg) { events.push_back(msg); });
        engine->connect(server->address(), "game");
        ASSERT_TRUE(pump([&] { return !codes.empty(); }));
        ASSERT_EQ(codes[0], SocketCode::Connect);
        // Connected on our side does not mean accepted on the server's; pushes need the latter.
        ASSERT_TRUE(pump([&] { return server->connectionCount() >= 1; }));
    }
    // The engine's callbacks write into codes and events, which are declared after it and would be
    // destroyed first. Resetting it here ends it while both still exist, and while the server is
    // still up.
    void TearDown() override {
        engine.reset();
        server.reset();
        NetTest::TearDown();
    }
    bool pump(const std::function<bool()> &done,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return velmor::test::pumpUntil([&] { engine->processEvent(); }, done, limit);
    }
    // A null answers pointer leaves the message without a callback, and so without a request id
    // (gid stays 0). The returned message is the one the engine works on, so tests can read its
    // gid and the text a response put into it.
    std::shared_ptr<Message> request(const std::string &command, const std::string &text,
                                     std::vector<MessageResponse> *answers) {
        auto msg = std::make_shared<Message>();
        msg->command = command;
        msg->useText = true;
        msg->textParam = text;
        if (answers)
            msg->callback = [answers](MessageResponse &response) { answers->push_back(response); };
        engine->write(msg);
        return msg;
    }

    std::unique_ptr<GameServer> server;
    std::unique_ptr<SocketEngine> engine;
    std::vector<SocketCode> codes;
    std::vector<std::shared_ptr<Message>> events;
};

// The ping goes out on connecting and so precedes the request. Each frame starts with a zero flag
// byte and a four-byte big-endian payload length: 00 00 00 08 announces 8 bytes, 00 00 00 20
// announces 32.
TEST_F(SystemControllerTest, FirstFramesOnTheWireArePingThenRequest) {
    connect();
    std::vector<MessageResponse> answers;
    request("x", "", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    auto frames = server->receivedFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(toHex(frames[0]), "00 00 00 00 08 0B 00 01 00 01 61 02 00");
    EXPECT_EQ(toHex(frames[1]), "00 00 00 00 20 0B 00 02 00 01 61 02 01 00 01 70 0B 00 02 00 02 24 "
                                "63 08 00 01 78 00 03 24 67 69 04 00 00 00 01");
}

TEST_F(SystemControllerTest, RequestIdsCountOnlyRequestsWithCallbacks) {
    connect();
    std::vector<MessageResponse> answers;
    auto first = request("echo", "{}", &answers);
    auto silent = request("echo", "{\"n\":1}", nullptr);
    auto second = request("echo", "{}", &answers);
    // The silent request gives no answer to wait for, so the server's own count tells when all
    // three have arrived.
    ASSERT_TRUE(pump([&] { return answers.size() == 2 && server->requestCount() == 3; }));
    EXPECT_EQ(first->gid, 1);
    EXPECT_EQ(second->gid, 2);
    EXPECT_EQ(silent->gid, 0);
    auto frames = server->receivedFrames();
    ASSERT_GE(frames.size(), 4u);
    // Index 0 is the ping and the requests follow in the order written, so frames[2] is the silent
    // one. Its five header bytes are skipped before decoding.
    ByteArray noCallback(std::vector<std::uint8_t>(frames[2].begin() + 5, frames[2].end()));
    auto p = TObject::newFromBinaryData(noCallback)->getTObject("p");
    EXPECT_EQ(p->getKeys(), (std::vector<std::string>{"$c", "$p"}));
    EXPECT_EQ(engine->getController().pendingCount(), 0u);
}

// The server holds the first request for 80 ms and answers the second meanwhile. Matching
// responses by arrival instead of by id would give slow:fast and then fast:slow.
TEST_F(SystemControllerTest, OutOfOrderResponsesReachTheirOwnCallbacks) {
    connect();
    std::vector<std::string> order;
    auto slow = std::make_shared<Message>();
    slow->command = "delay";
    slow->useText = true;
    slow->textParam = R"({"ms":80,"tag":"slow"})";
    slow->callback = [&](MessageResponse &r) {
        order.push_back("slow:" + r.messageData->param->getString("tag").value_or(""));
    };
    auto fast = std::make_shared<Message>();
    fast->command = "echo";
    fast->useText = true;
    fast->textParam = R"({"tag":"fast"})";
    fast->callback = [&](MessageResponse &r) {
        order.push_back("fast:" + r.messageData->param->getString("tag").value_or(""));
    };
    engine->write(slow);
    engine->write(fast);
    ASSERT_TRUE(pump([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"fast:fast", "slow:slow"}));
}

// On a nonzero result messageData is the very message that was written, and its text stays as sent
// instead of being cleared or replaced as on success.
TEST_F(SystemControllerTest, FailureResultKeepsTheRequestsOwnText) {
    connect();
    std::vector<MessageResponse> answers;
    auto msg = request("result", R"({"code":5})", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].returnCode, 5);
    EXPECT_EQ(answers[0].messageData, msg);
    EXPECT_EQ(msg->textParam, R"({"code":5})");
}

TEST_F(SystemControllerTest, SuccessWithoutParametersClearsParamAndText) {
    connect();
    std::vector<MessageResponse> answers;
    auto msg = request("nop", R"({"a":1})", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].returnCode, 0);
    EXPECT_EQ(msg->param, nullptr);
    EXPECT_FALSE(msg->textParam.has_value());
}

TEST_F(SystemControllerTest, SuccessCarriesTheResponsesParameters) {
    connect();
    std::vector<MessageResponse> answers;
    auto msg = request("echo", R"({"v":[1,2]})", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].returnCode, 0);
    EXPECT_EQ(msg->textParam, R"({"v":[1,2]})");
}

// Text that does not parse does not stop the request: it goes out with its command and id, and
// only $p is left out.
TEST_F(SystemControllerTest, UndecodableTextGoesWithoutParameters) {
    connect();
    std::vector<MessageResponse> answers;
    request("echo", "not json", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    auto frames = server->receivedFrames();
    ByteArray payload(std::vector<std::uint8_t>(frames.back().begin() + 5, frames.back().end()));
    auto p = TObject::newFromBinaryData(payload)->getTObject("p");
    EXPECT_EQ(p->getKeys(), (std::vector<std::string>{"$c", "$gi"}));
    EXPECT_EQ(log.count("Error"), 0);
}

TEST_F(SystemControllerTest, ServerEventsBecomeMessages) {
    connect();
    server->pushEvent("y", TObject::newInstance());
    server->pushEvent("bare", nullptr);
    ASSERT_TRUE(pump([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0]->command, "y");
    EXPECT_EQ(events[0]->textParam, "{}");
    EXPECT_EQ(events[1]->command, "bare");
    EXPECT_FALSE(events[1]->textParam.has_value());
    EXPECT_EQ(events[1]->param, nullptr);
}

// Two of the three requests make the client log a handling error, yet all three callbacks are
// answered. A single entry in codes shows that no status followed the initial Connect.
TEST_F(SystemControllerTest, BadPacketBetweenGoodOnesIsDroppedAndTheConnectionStays) {
    connect();
    std::vector<MessageResponse> answers;
    request("garbage", R"({"n":1})", &answers);
    request("noaction", R"({"n":2})", &answers);
    request("echo", R"({"n":3})", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 3; }));
    EXPECT_EQ(log.count("Error handling data "), 2);
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_TRUE(engine->getSocket().isConnected());
}

TEST_F(SystemControllerTest, ResponseWrittenByteByByteArrives) {
    connect();
    std::vector<MessageResponse> answers;
    auto msg = request("split", R"({"s":"byte by byte"})", &answers);
    ASSERT_TRUE(pump([&] { return answers.size() == 1; }));
    EXPECT_EQ(msg->textParam, R"({"s":"byte by byte"})");
}

TEST_F(SystemControllerTest, StatusAndActionQueuedTogetherRunInQueueOrder) {
    // The pump's frame budget reads this clock, which stands still: a slow machine cannot end
    // the drain between the two.
    velmor::test::ManualNetClock time;
    // Built by hand rather than through connect(), which pumps and would consume the Connect
    // status before the action could be queued behind it.
    server = std::make_unique<GameServer>();
    engine = std::make_unique<SocketEngine>();
    std::vector<std::string> order;
    engine->setOnConnect([&](SocketCode code) { order.push_back(toString(code)); });
    engine->connect(server->address(), "game");
    // Wait, without pumping, until the connect status is queued, then queue an action behind
    // it; one processEvent must run both, in that order.
    velmor::test::waitUntil([&] { return engine->getSocket().isConnected(); });
    engine->enqueueActionForDispatch([&] { order.push_back("queued"); });
    engine->processEvent();
    EXPECT_EQ(order, (std::vector<std::string>{"Connect", "queued"}));
}

TEST(LagMonitorTest, AverageOfTheLastTenRoundTrips) {
    LagMonitor monitor(nullptr, 10, 10);
    EXPECT_EQ(monitor.getAveragePingTime(), 1000);
    std::int64_t t = 1'000'000'000;
    // Each pong comes the given milliseconds plus 5'000 ticks after its ping. The extra ticks do
    // not show in the average: (30 + 50 + 70) / 3 = 50.
    for (int ms : {30, 50, 70}) {
        monitor.recordPing(t);
        monitor.fnPingPong(t + ms * TICKS_PER_MILLISECOND + 5'000);
        t += TICKS_PER_SECOND;
    }
    EXPECT_EQ(monitor.getAveragePingTime(), 50);
    // Eight more of 10 ms: the 30 drops out once eleven values came in.
    for (int i = 0; i < 8; ++i) {
        monitor.recordPing(t);
        monitor.fnPingPong(t + 10 * TICKS_PER_MILLISECOND);
    }
    // The window holds ten values, so the sum is 50 + 70 + 80 = 200 and the average 20.
    EXPECT_EQ(monitor.getAveragePingTime(), (50 + 70 + 8 * 10) / 10);
}

TEST(LagMonitorTest, PongWithoutPingIsAnError) {
    LagMonitor monitor(nullptr, 10, 10);
    EXPECT_THROW(monitor.fnPingPong(), DecodeError);
    // Measured from 100 the pong is exactly 7 ms late; measured from 200 it would be 100 ticks
    // short of that.
    monitor.recordPing(100);
    monitor.recordPing(200);
    monitor.fnPingPong(100 + 7 * TICKS_PER_MILLISECOND); // matches the oldest ping
    EXPECT_EQ(monitor.getAveragePingTime(), 7);
}

} // namespace
} // namespace velmor::client
