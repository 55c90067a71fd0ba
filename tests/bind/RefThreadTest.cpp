// Held script functions dropped on another thread (a worker finishing with a callback).
#include "LuaTestUtil.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmor::bind;

namespace {

TEST(RefThreadTest, TheLastCopyGoingOnWorkersOnlyQueuesSlotsForTheMainThread) {
    LuaState state;
    state.doString("function f() end");
    constexpr int WORKERS = 8;
    std::vector<std::thread> workers;
    for (int i = 0; i < WORKERS; ++i) {
        LuaFunction f = state.getFunction("f");
        // Moving the handle into the closure leaves the worker with the last copy, so the drop
        // happens on that thread.
        workers.emplace_back([moved = std::move(f)]() mutable { moved = LuaFunction(); });
    }
    for (auto &w : workers)
        w.join();
    // Joining first makes the count final. Each lookup made its own reference, so eight drops
    // queue eight slots, and they wait for collectReleased here.
    EXPECT_EQ(state.core().pendingReleases(), WORKERS);
    EXPECT_EQ(state.collectReleased(), WORKERS);
    EXPECT_EQ(state.core().pendingReleases(), 0);
}

} // namespace
