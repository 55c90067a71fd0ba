// Peers that try to make the client hold far more than they send, or hold it for ever: a small
// compressed frame that decodes to millions of values, a frame announcing gigabytes, and HTTP
// answers without end, fast or trickling. Each is refused with a clear error, the stream or the
// client goes on where it can, and the peak memory of the test's process stays under the bound
// each case states (read from /proc).

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "NetFaultFixture.h"
#include "ProcessFootprint.h"
#include "RawPeer.h"
#include "engine/CurlDownloader.h"
#include "net/client/codec/DecodeBudget.h"
#include "net/client/protocol/IOHandler.h"
#include "net/client/transport/HttpService.h"
#include "support/LocalHttpServer.h"

namespace velmor::faults {
namespace {

// A compressed event frame whose "$p" holds `lists` lists of 32767 copies of `element` (the
// bytes of one value): megabytes once inflated, a few kilobytes on the wire.
Bytes bombFrame(int lists, const Bytes &element) {
    ByteArray payload;
    payload.writeByte(0x0B);
    payload.writeShort(2);
    payload.writeString("a");
    payload.writeByte(0x02);
    payload.writeByte(ACTION_EVENT);
    payload.writeString("p");
    payload.writeByte(0x0B);
    payload.writeShort(2);
    payload.writeString("$c");
    payload.writeByte(0x08);
    payload.writeString("bomb");
    payload.writeString("$p");
    payload.writeByte(0x0B);
    payload.writeShort(1);
    payload.writeString("l");
    payload.writeByte(0x0A);
    payload.writeShort(static_cast<std::int16_t>(lists));
    for (int i = 0; i < lists; ++i) {
        payload.writeByte(0x0A);
        payload.writeShort(32767);
        for (int j = 0; j < 32767; ++j)
            payload.writeBytes(element);
    }
    payload.compress();
    Bytes frame = rawFrame(1, payload.length());
    frame.insert(frame.end(), payload.bytes().begin(), payload.bytes().end());
    return frame;
}

class AmplificationFaultTest : public NetFaultFixture {};

TEST_F(AmplificationFaultTest, CompressedFrameThatDecodesToMillionsOfValuesIsDroppedAlone) {
    // Bound on the peak growth while the bomb is read and refused: the inflated payload (under
    // 10 MB) and what the decoder built before its budget was spent (64 MiB at most).
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(128 * 1024);
    struct Case {
        const char *name;
        Bytes element;
        std::string refusal;
    };
    const Case cases[] = {
        {"empty lists",
         {0x0A, 0x00, 0x00},
         "The message takes more than " + std::to_string(DecodeBudget::MAX_BYTES) +
             " bytes decoded"},
        {"nulls",
         {0x00},
         "The message holds more than " + std::to_string(DecodeBudget::MAX_CELLS) + " values"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        codes.clear();
        Bytes bomb = bombFrame(100, c.element);
        ASSERT_LT(bomb.size(), 64u * 1024) << "a small frame on the wire";
        RawPeer peer;
        std::vector<int> ids;
        auto net = connectAndAsk(peer, ids);
        ProcessFootprint::resetPeak();
        long start = ProcessFootprint::rssKb();
        peer.write(eventFrame("before", "{}") + bomb + eventFrame("after", "{}"));
        ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
        EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}))
            << "the stream is kept in step: the frame after the bomb is read";
        EXPECT_EQ(logCount("Error handling data Can't decode Object. " + c.refusal), 1);
        EXPECT_TRUE(net->isConnected());
        long growth = ProcessFootprint::peakKb() - start;
        EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
        RecordProperty(std::string("peak_growth_kb_") + (c.element.size() == 1 ? "nulls" : "lists"),
                       std::to_string(growth));
    }
}

TEST_F(AmplificationFaultTest, FrameAnnouncingGigabytesEndsTheConnectionBeforeItIsBuffered) {
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(16 * 1024);
    struct Case {
        const char *name;
        std::int32_t length;
    };
    const Case cases[] = {
        {"2 GB", 0x7FFFFFFF},
        {"one byte beyond the limit", IOHandler::MAX_FRAME_PAYLOAD + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codes.clear();
        answers.clear();
        RawPeer peer;
        std::vector<int> ids;
        auto net = connectAndAsk(peer, ids);
        ProcessFootprint::resetPeak();
        long start = ProcessFootprint::rssKb();
        peer.write(responseFrame(ids[0], R"({"tag":"a"})") + rawFrame(0, c.length));
        // The announced payload follows at full speed until the client's side is closed.
        std::atomic<bool> refused{false};
        std::thread sender([&] {
            Bytes block(64 * 1024, 0x41);
            auto end = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < end)
                if (::send(peer.connection(), block.data(), block.size(), MSG_NOSIGNAL) < 0) {
                    refused = true;
                    return;
                }
        });
        ASSERT_TRUE(pumpUntil([&] { return codes.size() >= 2; }));
        pumpUntil([&] { return refused.load(); }, 6s);
        sender.join();
        EXPECT_EQ(codes,
                  (std::vector<SocketCode>{SocketCode::Connect, SocketCode::ExceptionOnReceive}));
        EXPECT_EQ(answers["a"], std::vector<int>{0}) << "what came before is delivered";
        EXPECT_TRUE(refused) << "the client closed its side";
        long growth = ProcessFootprint::peakKb() - start;
        EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
    }
}

// Answers that never end: one at full speed, one a byte at a time.
class EndlessHttpServer {
public:
    EndlessHttpServer() {
        _http.route("/endless", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink &sink) {
                    static const std::string block(64 * 1024, 'x');
                    return !_http.stopping && sink.write(block.data(), block.size());
                });
        });
        _http.route("/trickle", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t, httplib::DataSink &sink) {
                                                 _http.nap(50ms);
                                                 return !_http.stopping && sink.write("x", 1);
                                             });
        });
        _http.closeAfterEachRequest();
        _http.start();
    }
    std::string url(const std::string &path = "/") const { return _http.url(path); }

private:
    test::LocalHttpServer _http;
};

TEST_F(AmplificationFaultTest, EndlessHttpAnswerIsCutAtTheBodyLimit) {
    // The transport keeps at most its body limit (16 MiB); the test's bound leaves room for
    // libcurl's and the server's own buffers.
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(64 * 1024);
    NetManager::setTIMEOUT_TIME(10);
    EndlessHttpServer server;
    auto web = VelmorClient::create(server.url(), "game", ConnectionProtocol::Web);
    ProcessFootprint::resetPeak();
    long start = ProcessFootprint::rssKb();
    std::optional<int> code;
    auto begun = std::chrono::steady_clock::now();
    web->sendText("endless", "{}", [&](MessageResponse &r) { code = r.returnCode; });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }, 12s));
    EXPECT_EQ(*code, 500) << "a bad answer";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 9s)
        << "cut at the limit, not when the time budget ran out";
    EXPECT_EQ(logCount("The answer is beyond the limit of " +
                       std::to_string(HttpService::DEFAULT_MAX_BODY) + " bytes"),
              1);
    long growth = ProcessFootprint::peakKb() - start;
    EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
    RecordProperty("peak_growth_kb_transport", std::to_string(growth));
}

TEST_F(AmplificationFaultTest, EndlessDownloadIsCutAtTheBodyLimitAndATrickleAtTheTimeLimit) {
    // A kept body is cut at DEFAULT_MAX_BODY (64 MiB); the bound leaves room for libcurl's
    // buffers and the vector's growth.
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(160 * 1024);
    EndlessHttpServer server;
    engine::CurlDownloader downloader(nullptr);
    ProcessFootprint::resetPeak();
    long start = ProcessFootprint::rssKb();
    auto endless = downloader.get(server.url("/endless"));
    // Bytes keep coming, so the transfer never stalls: only the time limit of the whole request
    // ends it.
    engine::RequestOptions slow;
    slow.url = server.url("/trickle");
    slow.timeout = 1;
    auto trickle = downloader.send(slow);
    ASSERT_TRUE(endless->waitFinished(30));
    ASSERT_TRUE(trickle->waitFinished(10));
    EXPECT_EQ(endless->end(), engine::RequestEnd::Failed);
    EXPECT_FALSE(endless->succeeded());
    EXPECT_EQ(endless->error(), "the body is longer than " +
                                    std::to_string(engine::RequestOptions::DEFAULT_MAX_BODY) +
                                    " bytes");
    EXPECT_LE(endless->bytes().size(), engine::RequestOptions::DEFAULT_MAX_BODY);
    EXPECT_EQ(trickle->end(), engine::RequestEnd::TimedOut);
    long growth = ProcessFootprint::peakKb() - start;
    EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
    RecordProperty("peak_growth_kb_download", std::to_string(growth));

    engine::RequestOptions defaults;
    EXPECT_GT(defaults.timeout, 0) << "every request has a time limit unless its caller lifts it";
    EXPECT_EQ(defaults.maxBodyBytes, engine::RequestOptions::DEFAULT_MAX_BODY);
}

} // namespace
} // namespace velmor::faults
