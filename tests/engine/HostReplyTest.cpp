/*
 * Checks that a host's answer produced on another thread reaches a component on the thread that
 * steps the loop. The call itself returns an empty value at once; its worker thread posts to the
 * loop's main-thread queue, and a later step runs the posted work, which sends the message to the
 * handler registered in awake().
 */
#include "engine/FrameLoop.h"
#include "engine/HostActivity.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmor::engine {
namespace {

// A host that answers "__auth" later, from a thread of its own, as an engine message.
class ThreadedHost : public HostActivity {
public:
    explicit ThreadedHost(FrameLoop &loop) : _loop(loop) {}
    ~ThreadedHost() override {
        // Destroying a std::thread that is still joinable ends the program, and the thread's
        // lambda uses this object.
        if (_worker.joinable())
            _worker.join();
    }

    BridgeValue call(const std::string &method, const std::vector<BridgeValue> &args) override {
        calls.push_back(method);
        if (method == "__getBattery")
            return 57.9f;
        if (method == "__auth") {
            // Fetched on the calling thread and captured by value, so the worker touches just the
            // queue. The scene is reached inside the posted lambda, which runs during step().
            auto queue = _loop.mainThreadQueue();
            _worker = std::thread([queue, this] {
                queue->post([this] { _loop.scene().sendMessage("SDKCallBack", "OnAuth", "c0de"); });
            });
        }
        return {};
    }

    std::vector<std::string> calls;

private:
    FrameLoop &_loop;
    std::thread _worker;
};

TEST(HostReplyTest, ALaterReplyArrivesAsAnEngineMessageOnTheMainThread) {
    struct Receiver : Component {
        void awake() override {
            addMessageHandler("OnAuth", [this](const std::string &code) {
                codes.push_back(code);
                thread = std::this_thread::get_id();
            });
        }
        std::vector<std::string> codes;
        std::thread::id thread;
    };
    FrameLoop loop(std::make_shared<ManualClock>());
    auto &receiver = loop.scene().createGameObject("SDKCallBack").addComponent<Receiver>();
    ThreadedHost host(loop);
    EXPECT_EQ(std::get<float>(host.call("__getBattery", {})), 57.9f);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(host.call("__auth", {1, std::string()})));
    velmor::test::pumpUntil([&] { loop.step(); }, [&] { return !receiver.codes.empty(); },
                            std::chrono::seconds(10));
    EXPECT_EQ(receiver.codes, (std::vector<std::string>{"c0de"}));
    EXPECT_EQ(receiver.thread, std::this_thread::get_id());
}

} // namespace
} // namespace velmor::engine
