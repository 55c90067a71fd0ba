// Faults on the TCP game connection, driven end to end through the client facade and the
// registry pump: a peer that breaks frames, closes mid-frame, answers what was not asked, or
// never answers. Each case checks the outcome the owner sees and that nothing that fully
// arrived before the fault is lost.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <map>
#include <thread>

#include "NetFaultFixture.h"
#include "RawPeer.h"
#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/SocketCode.h"
#include "support/Loopback.h"
#include "support/ManualNetClock.h"

namespace velmor::faults {
namespace {

using namespace velmor::client;
using namespace std::chrono_literals;

class NetFaultTest : public NetFaultFixture {};

TEST_F(NetFaultTest, ServerClosingMidFrameKeepsEveryWholeFrameAndReportsOneClose) {
    // Where the second response is cut: after its flag, inside its length field, after its
    // header, inside its payload.
    for (std::size_t cut : {1u, 3u, 5u, 12u}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        codes.clear();
        answers.clear();
        RawPeer peer;
        std::vector<int> ids;
        auto c = connectAndAsk(peer, ids);
        int id = c->getId();
        Bytes second = responseFrame(ids[1], R"({"tag":"b"})");
        ASSERT_GT(second.size(), cut);
        peer.write(responseFrame(ids[0], R"({"tag":"a"})") + eventFrame("deal", "{}") +
                   Bytes(second.begin(), second.begin() + static_cast<long>(cut)));
        peer.closeConnection();
        ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
        // Out of the registry the client is released: nothing more can reach its owner.
        ASSERT_TRUE(pumpUntil([&] { return NetManager::getNetClient(id) == nullptr; }));
        EXPECT_EQ(answers["a"], std::vector<int>{0});
        EXPECT_EQ(answerText["a"], R"({"tag":"a"})");
        EXPECT_TRUE(answers["b"].empty()) << "a partial frame is never delivered";
        EXPECT_EQ(codes,
                  (std::vector<SocketCode>{SocketCode::Connect, SocketCode::DisconnectByServer}));
        EXPECT_EQ(logCount("Error handling data"), 0);
        EXPECT_EQ(NetManager::getNetClient(id), nullptr);
        events.clear();
    }
}

TEST_F(NetFaultTest, ZeroLengthFrameIsDroppedAndTheStreamGoesOn) {
    RawPeer peer;
    std::vector<int> ids;
    auto c = connectAndAsk(peer, ids);
    peer.write(responseFrame(ids[0], R"({"tag":"a"})") + rawFrame(0, 0) + rawFrame(1, 0) +
               responseFrame(ids[1], R"({"tag":"b"})"));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers["a"], std::vector<int>{0});
    EXPECT_EQ(answers["b"], std::vector<int>{0});
    EXPECT_EQ(answerText["b"], R"({"tag":"b"})");
    EXPECT_EQ(logCount("Error handling data"), 2);
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
    EXPECT_TRUE(c->isConnected());
}

TEST_F(NetFaultTest, NegativeLengthEndsTheConnectionAfterWhatCameBefore) {
    // The header whole in one read, and split inside its length field.
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split header" : "whole header");
        codes.clear();
        answers.clear();
        RawPeer peer;
        std::vector<int> ids;
        auto c = connectAndAsk(peer, ids);
        Bytes bad = rawFrame(0, -1);
        if (split) {
            peer.write(responseFrame(ids[0], R"({"tag":"a"})") +
                       Bytes(bad.begin(), bad.begin() + 3));
            // The first answer read means the reader has taken the header's first part alone.
            ASSERT_TRUE(pumpUntil([&] { return answers["a"] == std::vector<int>{0}; }));
            peer.write(Bytes(bad.begin() + 3, bad.end()) + responseFrame(ids[1], R"({"tag":"b"})"));
        } else {
            peer.write(responseFrame(ids[0], R"({"tag":"a"})") + bad +
                       responseFrame(ids[1], R"({"tag":"b"})"));
        }
        ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
        // Out of the registry the client is released: nothing more can reach its owner.
        ASSERT_TRUE(pumpUntil([&] { return NetManager::getNetClient(c->getId()) == nullptr; }));
        EXPECT_EQ(answers["a"], std::vector<int>{0});
        EXPECT_TRUE(answers["b"].empty()) << "nothing after a length that cannot be skipped";
        EXPECT_EQ(codes,
                  (std::vector<SocketCode>{SocketCode::Connect, SocketCode::ExceptionOnReceive}));
        EXPECT_FALSE(c->isConnected());
    }
}

TEST_F(NetFaultTest, FramedGarbageBetweenFramesIsSkippedExactly) {
    RawPeer peer;
    std::vector<int> ids;
    auto c = connectAndAsk(peer, ids);
    peer.write(responseFrame(ids[0], R"({"tag":"a"})") + rawFrame(0, 7, "garbage") +
               rawFrame(1, 9, "not zlib!") + eventFrame("deal", "{}") +
               rawFrame(0, 3, std::string("\x0b\x00\x05", 3)) +
               responseFrame(ids[1], R"({"tag":"b"})") + eventFrame("turn", "{}"));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2 && events.size() == 2; }));
    EXPECT_EQ(answers["a"], std::vector<int>{0});
    EXPECT_EQ(answers["b"], std::vector<int>{0});
    EXPECT_EQ(events, (std::vector<std::string>{"deal", "turn"}));
    EXPECT_EQ(logCount("Error handling data"), 3);
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
}

TEST_F(NetFaultTest, UnframedGarbageEndsTheConnectionOrStallsItUntilTheIdleTimeOut) {
    // Bytes that are not a frame header are read as one. "h" + "ello" announces 1.7 GB, beyond
    // any frame: the connection ends at once, as for a negative length, instead of buffering it.
    // Garbage whose length field happens to read small takes what follows as that payload and
    // the stream stalls; the idle time-out must end it rather than leave the owner waiting.
    struct Case {
        const char *name;
        std::string garbage;
        SocketCode end;
    };
    const Case cases[] = {
        {"length beyond the frame limit", "hello, this is not a frame",
         SocketCode::ExceptionOnReceive},
        {"length within the limit", std::string("h\x00\x00\x10\x00", 5) + " and this is no frame",
         SocketCode::TimeoutDisconnect},
    };
    NetManager::setTIMEOUT_TIME(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codes.clear();
        answers.clear();
        RawPeer peer;
        // The idle time-out runs on the client's clock, moved on 100 ms a round here.
        velmor::test::ManualNetClock time;
        std::vector<int> ids;
        auto client = connectAndAsk(peer, ids);
        peer.write(responseFrame(ids[0], R"({"tag":"a"})") +
                   Bytes(c.garbage.begin(), c.garbage.end()) +
                   responseFrame(ids[1], R"({"tag":"b"})"));
        ASSERT_TRUE(time.pumpWhilePassing(
            0.1, [] { NetManager::processEvents(); }, [&] { return codes.size() >= 2; }));
        EXPECT_EQ(answers["a"], std::vector<int>{0});
        EXPECT_TRUE(answers["b"].empty());
        EXPECT_EQ(codes, (std::vector<SocketCode>{SocketCode::Connect, c.end}));
        NetManager::processEvents();
        EXPECT_EQ(NetManager::getNetClient(client->getId()), nullptr);
        client->killConnection();
    }
}

TEST_F(NetFaultTest, PongWithoutPingIsDroppedAndThePingAverageStaysSound) {
    RawPeer peer;
    auto c = client(peer.address());
    c->connect();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    auto first = peer.readPacket();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->getByte("a"), ACTION_PING_PONG) << "the first frame is the client's ping";
    request(*c, "a");
    auto ids = peer.readRequests(1);
    ASSERT_EQ(ids.size(), 1u);
    // One pong answers the ping; two more answer nothing. The answer after them still counts.
    peer.write(pongFrame() + pongFrame() + pongFrame() + responseFrame(ids[0], R"({"tag":"a"})"));
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers["a"], std::vector<int>{0});
    EXPECT_EQ(logCount("Error handling data"), 2);
    int average = c->getAveragePingTime();
    EXPECT_GE(average, 0);
    EXPECT_LT(average, 1000) << "the one real round trip counts; the strays do not";
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
}

TEST_F(NetFaultTest, BlackHoleAddressEndsWithExceptionOnConnect) {
    NetManager::setTIMEOUT_TIME(1);
    // A listener whose backlog is full never completes another handshake.
    RawPeer full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(full.port());
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    ASSERT_TRUE(velmor::test::connectCompletes(fillers[0])) << "the backlog is full";
    // (A non-routable address is no black hole everywhere: some networks accept any connect,
    // so the test stays on loopback.)
    {
        // The connect time-out runs on the client's clock, moved on 50 ms a round here.
        velmor::test::ManualNetClock time;
        auto c = client(full.address());
        c->connect();
        request(*c, "a"); // sent while connecting: the client drops it, it never hangs
        ASSERT_TRUE(time.pumpWhilePassing(
            0.05, [] { NetManager::processEvents(); }, [&] { return !codes.empty(); }));
        EXPECT_GE(time.now(), 1.0) << "not before TIMEOUT_TIME seconds of the client's clock";
        // Out of the registry the client is released: nothing more can reach its owner.
        ASSERT_TRUE(pumpUntil([&] { return NetManager::getNetClient(c->getId()) == nullptr; }));
        EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::ExceptionOnConnect});
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(NetManager::getNetClient(c->getId()), nullptr);
        c->killConnection();
    }
    for (int fd : fillers)
        ::close(fd);
}

TEST_F(NetFaultTest, IdleServerIsReportedAsTimeOutAfterTheRequestWentOut) {
    // On the real clock, end to end: the other idle and connect time-out tests step a manual one.
    NetManager::setTIMEOUT_TIME(1);
    RawPeer peer;
    auto c = client(peer.address());
    c->connect();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    auto connected = std::chrono::steady_clock::now();
    request(*c, "a");
    EXPECT_EQ(peer.readRequests(1), std::vector<int>{1}) << "the request left the client";
    ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms)
        << "more than TIMEOUT_TIME whole seconds without a packet";
    EXPECT_EQ(codes, (std::vector<SocketCode>{SocketCode::Connect, SocketCode::TimeoutDisconnect}));
    EXPECT_TRUE(answers.empty());
    EXPECT_GE(peer.pingsSeen, 1) << "the client kept pinging the silent server";
    NetManager::processEvents();
    EXPECT_EQ(NetManager::getNetClient(c->getId()), nullptr);
    c->killConnection();
}

} // namespace
} // namespace velmor::faults
