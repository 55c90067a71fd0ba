#include "engine/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmor::engine {
namespace {

TEST(MainThreadQueueTest, WorkFromManyThreadsRunsOnTheDrainingThreadInPostOrderPerThread) {
    MainThreadQueue queue;
    constexpr int THREADS = 4, ITEMS = 500;
    std::vector<std::vector<int>> seen(THREADS);
    const auto mainId = std::this_thread::get_id();
    bool wrongThread = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ITEMS; ++i) {
                queue.post([&, t, i] {
                    if (std::this_thread::get_id() != mainId)
                        wrongThread = true;
                    seen[t].push_back(i);
                });
            }
        });
    }
    int ran = 0;
    while (ran < THREADS * ITEMS)
        ran += queue.drain();
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(wrongThread);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(ITEMS));
        for (int i = 0; i < ITEMS; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
    EXPECT_TRUE(queue.empty());
}

TEST(MainThreadQueueTest, WorkPostedWhileDrainingWaitsForTheNextDrain) {
    MainThreadQueue queue;
    int second = 0;
    queue.post([&] { queue.post([&] { ++second; }); });
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_EQ(second, 1);
}

} // namespace
} // namespace velmor::engine
