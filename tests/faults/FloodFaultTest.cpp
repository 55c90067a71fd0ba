// A server that pushes faster than the owner handles, and one that sends a stream of bad frames:
// the frame loop keeps its frames and answers a quit within a frame, the client's memory stays
// bounded because the reader stops reading (TCP flow control holds the server back), nothing
// the server sent is lost, and the log does not grow with the flood.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "NetFaultFixture.h"
#include "ProcessFootprint.h"
#include "RawPeer.h"
#include "engine/Component.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/SocketEngine.h"
#include "support/ManualNetClock.h"

namespace velmor::faults {
namespace {

// What the pump saw; kept outside the component, which goes with the scene when the loop quits.
struct PumpRecord {
    std::chrono::steady_clock::duration longest{};
    int frames = 0;
};

// Pumps the network once per frame, as the application component does, and times each pump.
class NetPump : public engine::Component {
public:
    explicit NetPump(PumpRecord &record) : _record(record) {}
    void update() override {
        auto start = std::chrono::steady_clock::now();
        NetManager::processEvents();
        _record.longest = std::max(_record.longest, std::chrono::steady_clock::now() - start);
        ++_record.frames;
        if (onFrame)
            onFrame(_record.frames);
    }
    std::function<void(int)> onFrame;

private:
    PumpRecord &_record;
};

// Writes numbered events of about a kilobyte as fast as the connection takes them.
class Flood {
public:
    explicit Flood(RawPeer &peer) : _peer(peer) {
        _thread = std::thread([this] {
            std::string filler(1000, 'f');
            while (!_stop) {
                std::string json =
                    R"({"n":)" + std::to_string(sent.load()) + R"(,"f":")" + filler + R"("})";
                Bytes frame = eventFrame("push", json);
                if (::send(_peer.connection(), frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
                    return;
                ++sent;
            }
        });
    }
    ~Flood() { stop(); }
    void stop() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    std::atomic<int> sent{0};

private:
    RawPeer &_peer;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class FloodFaultTest : public NetFaultFixture {
protected:
    // Each delivered event's number, in order; the listener takes `cost` of busy time per event.
    void listenSlowly(VelmorClient &c) {
        c.addEventListener(VelmorClient::EVENT_ONEVENT, [this](Event &evt) {
            auto msg = std::any_cast<std::shared_ptr<Message>>(evt.getParameter("msg"));
            numbers.push_back(msg->param->getInt("n"));
            auto until = std::chrono::steady_clock::now() + cost;
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    }
    std::vector<int> numbers;
    // Slow enough that even a server thread with little CPU (two cores, a sanitizer) writes
    // faster than the owner takes events: the flood must outrun the owner to test anything.
    std::chrono::microseconds cost{1000};
};

TEST_F(FloodFaultTest, EventFloodKeepsFramesAndQuitAndMemoryBoundedAndLosesNothing) {
    // Bound on the peak growth during the flood: the owner's queue (10,000 events of about a
    // kilobyte, a few kilobytes each decoded) plus the socket buffers.
    constexpr long PEAK_GROWTH_KB = ProcessFootprint::bound(96 * 1024);
    // The quit comes at the first frame from QUIT_AT_FRAME on that ends with events still
    // waiting, so the loop is asked to stop in the middle of a flood; GIVE_UP_AT_FRAME only
    // keeps a server that never floods from holding the test.
    constexpr int QUIT_AT_FRAME = 60;
    constexpr int GIVE_UP_AT_FRAME = 6000;
    RawPeer peer;
    auto net = client(peer.address());
    listenSlowly(*net);
    net->connect();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(pumpUntil([&] { return !codes.empty(); }));
    auto &engine = static_cast<SocketEngine &>(net->getTransport());

    ProcessFootprint::resetPeak();
    long start = ProcessFootprint::rssKb();
    Flood flood(peer);
    std::size_t mostQueued = 0;
    std::chrono::steady_clock::time_point quitAsked;
    int quitFrame = 0;
    std::size_t waitingAtQuit = 0;
    PumpRecord record;
    {
        engine::FrameLoop loop;
        auto &pump = loop.scene().createGameObject("net").addComponent<NetPump>(record);
        pump.onFrame = [&](int frame) {
            mostQueued = std::max(mostQueued, engine.queuedActions());
            // As a signal handler does: ask, and expect the loop to end with this frame.
            bool flooding = engine.queuedActions() > 0;
            if (quitFrame == 0 && frame >= QUIT_AT_FRAME &&
                (flooding || frame >= GIVE_UP_AT_FRAME)) {
                quitFrame = frame;
                waitingAtQuit = engine.queuedActions();
                quitAsked = std::chrono::steady_clock::now();
                loop.requestQuit();
            }
        };
        loop.run();
    }
    ASSERT_GT(waitingAtQuit, 0u) << "the server never sent faster than the owner took events";
    EXPECT_EQ(record.frames, quitFrame) << "the quit was honoured at the end of its frame";
    EXPECT_LT(record.longest, 1s) << "one frame's pump took "
                                  << std::chrono::duration<double>(record.longest).count() << " s";
    EXPECT_LT(std::chrono::steady_clock::now() - quitAsked, 1s);
    EXPECT_GT(numbers.size(), 0u);
    // An event may be delivered before the server thread has counted it: hence the + 1.
    EXPECT_LT(numbers.size() + waitingAtQuit, static_cast<std::size_t>(flood.sent) + 2)
        << "what was delivered and what waited are at most what the server sent";
    EXPECT_LE(mostQueued, SocketEngine::MAX_QUEUED_ACTIONS + 1000)
        << "the reader stopped reading at the bound (one read's packets past it at most)";
    long growth = ProcessFootprint::peakKb() - start;
    EXPECT_LT(growth, PEAK_GROWTH_KB) << "peak grew by " << growth << " KB";
    RecordProperty("peak_growth_kb", std::to_string(growth));

    // The flood stops; a fast owner then receives every event the server sent, in order.
    cost = std::chrono::microseconds(0);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        flood.stop();
        stopped = true;
    });
    pumpUntil([&] { return stopped.load(); }, 30s);
    stopper.join();
    int sent = flood.sent;
    ASSERT_TRUE(pumpUntil([&] { return static_cast<int>(numbers.size()) >= sent; }, 30s))
        << numbers.size() << " of " << sent;
    bool inOrder = true;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        inOrder = inOrder && numbers[i] == static_cast<int>(i);
    EXPECT_TRUE(inOrder) << "nothing lost, nothing repeated";
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
}

TEST_F(FloodFaultTest, StreamOfBadFramesLogsAFewLinesAndASummaryPerSecond) {
    constexpr int BAD_FRAMES = 20000;
    // The log's repeat windows run on the framework's clock, which the test moves by hand.
    velmor::test::ManualNetClock time;
    RawPeer peer;
    std::vector<int> ids;
    auto net = connectAndAsk(peer, ids);
    Bytes bad;
    Bytes one = rawFrame(0, 0);
    for (int i = 0; i < BAD_FRAMES; ++i)
        bad.insert(bad.end(), one.begin(), one.end());
    peer.write(bad + responseFrame(ids[0], R"({"tag":"a"})"));
    ASSERT_TRUE(pumpUntil([&] { return answers["a"] == std::vector<int>{0}; }));
    int shown = logCount("Error handling data");
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, Logger::REPEAT_BURST) << "the flood of the same line is cut short";
    // Once the second is over, one line says how many were left out.
    time.advance(1.1);
    Logger::flushRepeats();
    std::string summary =
        "... " + std::to_string(BAD_FRAMES - shown) + " more like this in the " + "last second";
    EXPECT_EQ(logCount("... "), 1);
    EXPECT_EQ(logCount(summary), 1) << "expected: " << summary;
    EXPECT_TRUE(net->isConnected());
    EXPECT_EQ(codes, std::vector<SocketCode>{SocketCode::Connect});
}

} // namespace
} // namespace velmor::faults
