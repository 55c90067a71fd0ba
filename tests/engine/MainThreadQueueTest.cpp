/*
 * Exercises a work queue that takes items from several threads and runs them on the thread that
 * calls drain(). The tests cover post order, how a deadline cuts a drain short, the item and byte
 * bounds that make the queue full, and how a producer blocked in waitForRoom() is let go.
 * Deadlines run on a manual clock that the items or the test move, so those results don't depend
 * on machine speed; only the waits for another thread use real time.
 */
#include "engine/MainThreadQueue.h"

#include "engine/EngineTestSupport.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmor::engine {
namespace {

// Waits on the real clock for a condition another thread makes true; false after the limit.
bool waitFor(const std::function<bool()> &done) {
    // The condition is tried once here first, so one that already holds returns without going
    // through the wait helper.
    return done() ||
           velmor::test::waitUntil(done, velmor::test::WAIT_LIMIT, std::chrono::milliseconds(0));
}

TEST(MainThreadQueueTest, WorkFromManyThreadsRunsOnTheDrainingThreadInPostOrderPerThread) {
    MainThreadQueue queue;
    constexpr int THREADS = 4, ITEMS = 500;
    // One list per producer. Only the items write to the lists, and they run on the draining
    // thread, so no lock is needed. Order is checked within each producer; how the producers
    // interleave is left open.
    std::vector<std::vector<int>> seen(THREADS);
    const auto mainId = std::this_thread::get_id();
    bool wrongThread = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ITEMS; ++i) {
                // t and i are captured by value because the item runs later, when the loop has
                // moved on and the producer may have ended.
                queue.post([&, t, i] {
                    if (std::this_thread::get_id() != mainId)
                        wrongThread = true;
                    seen[t].push_back(i);
                });
            }
        });
    }
    // Draining starts while the producers are still posting, so a drain may find nothing and
    // return 0. The counts add up until all 4 * 500 = 2000 items have run.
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
    // The outer item posts the inner one from inside drain(). The first drain returns 1 and leaves
    // the inner item queued, so work that keeps posting itself can't hold a single drain forever.
    queue.post([&] { queue.post([&] { ++second; }); });
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_EQ(second, 1);
}

TEST(MainThreadQueueTest, ADeadlineStopsTheDrainAfterTheItemThatPassedItAndTheRestKeepsItsOrder) {
    // Each item costs `cost` seconds of a manual clock; the deadline is `budget` after the drain
    // starts. Without a clock the deadline never passes.
    struct Case {
        const char *name;
        int items;
        double cost;
        double budget;
        bool withClock;
        std::vector<int> perDrain; // items run by each drain until the queue is empty
    };
    // Times in 1/1024 s, so every sum is exact.
    constexpr double MS = 1.0 / 1024;
    // With cost 3 and budget 8 the clock reads 3, 6, 9 after the items: 9 is past 8, so the third
    // is the last and the next drain takes the other two. With cost 4 it reads 4, 8, and reaching
    // 8 exactly already ends the drain after two.
    const Case cases[] = {
        {"no deadline runs everything posted", 5, 3 * MS, 0, false, {5}},
        {"the item that passes the budget is the last", 5, 3 * MS, 8 * MS, true, {3, 2}},
        {"an item ending right on the deadline ends the drain", 5, 4 * MS, 8 * MS, true, {2, 2, 1}},
        {"a passed deadline still runs one item", 3, 0, 0, true, {1, 1, 1}},
        {"fewer items than the budget takes", 2, 1 * MS, 8 * MS, true, {2}},
        {"a slow item alone passes the budget", 3, 20 * MS, 8 * MS, true, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        MainThreadQueue queue;
        std::vector<int> order;
        for (int i = 0; i < c.items; ++i)
            queue.post([&, i] {
                order.push_back(i);
                // The item itself moves the clock, so the time a drain sees changes only between
                // one item and the next.
                clock.advance(c.cost);
            });
        std::vector<int> perDrain;
        // The cap of 10 drains ends the loop even if a drain were to run nothing; the comparison
        // below then fails instead of the test hanging.
        while (!queue.empty() && perDrain.size() < 10) {
            // The deadline is built anew for each drain from the current time, so time used by
            // earlier drains doesn't count against this one.
            Deadline deadline = c.withClock ? Deadline::after(clock, c.budget) : Deadline{};
            perDrain.push_back(queue.drain(deadline));
        }
        EXPECT_EQ(perDrain, c.perDrain);
        std::vector<int> expected;
        for (int i = 0; i < c.items; ++i)
            expected.push_back(i);
        EXPECT_EQ(order, expected);
    }
}

// full() remembers its state: it turns true when a bound is reached and stays true until both
// counts are down to half of their bounds. Between half and the bound the answer depends on which
// side the queue came from. A bound of 0 means no limit.
TEST(MainThreadQueueTest, BoundsMakeTheQueueFullAtTheLimitAndFreeItAgainAtHalf) {
    struct Case {
        const char *name;
        MainThreadQueue::Bounds bounds;
        std::size_t bytesEach;
        int posts;
        int fullAfterPosts;   // the post after which full() first holds; 0: never
        int roomAfterDrained; // items drained one by one until full() is false again
    };
    // Byte bound traced: posts of 30 give 30, 60, 90, 120, so the fourth passes 100 and five posts
    // hold 150. Draining leaves 120, 90, 60, 30, and only 30 is within half, so four items must
    // go.
    const Case cases[] = {
        {"item bound", {10, 0}, 0, 12, 10, 7},             // 12 - 7 = 5 left, half of 10
        {"byte bound", {0, 100}, 30, 5, 4, 4},             // 150 bytes; 30 left <= 50
        {"the item bound first", {4, 1000}, 100, 4, 4, 2}, // 2 items, 200 bytes left
        {"the byte bound first", {100, 100}, 60, 3, 2, 3}, // half of both: 0 bytes
        {"odd item bound: half rounds down", {5, 0}, 0, 5, 5, 3},
        {"unbounded", {0, 0}, 1000, 50, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        MainThreadQueue queue(c.bounds);
        int fullAfter = 0;
        for (int i = 1; i <= c.posts; ++i) {
            queue.post([] {}, c.bytesEach);
            // Only the first post that finds the queue full is recorded; later posts still go in
            // and must not overwrite it.
            if (queue.full() && !fullAfter)
                fullAfter = i;
        }
        EXPECT_EQ(fullAfter, c.fullAfterPosts);
        EXPECT_EQ(queue.size(), static_cast<std::size_t>(c.posts)) << "posting never refuses";
        EXPECT_EQ(queue.bytes(), c.bytesEach * c.posts);
        int drained = 0;
        while (queue.full()) {
            // A deadline that has passed: exactly one item a drain.
            ASSERT_EQ(queue.drain(Deadline{&clock, -1}), 1);
            ++drained;
        }
        EXPECT_EQ(drained, c.roomAfterDrained);
    }
}

TEST(MainThreadQueueTest, AProducerWaitingForRoomResumesOnlyOnceTheQueueIsDownToHalf) {
    constexpr std::size_t BOUND = 8;
    constexpr int ITEMS = 100;
    MainThreadQueue queue({BOUND, 0});
    std::vector<int> order;
    std::atomic<int> waits{0}; // stop() tests made while the queue was full: the producer waits
    std::thread producer([&] {
        for (int i = 0; i < ITEMS; ++i) {
            if (!queue.waitForRoom([&] {
                    // Adds 1 only when the queue is full at the time of the test, so a call made
                    // while there is room is not taken for a wait.
                    waits += queue.full();
                    return false;
                }))
                return;
            queue.post([&order, i] { order.push_back(i); });
        }
    });
    ASSERT_TRUE(waitFor([&] { return waits > 0; }));
    EXPECT_EQ(queue.size(), BOUND) << "the producer stopped at the bound";
    ManualClock clock;
    const Deadline passed{&clock, -1};
    // Runs for left = 8, 7, 6: three drains of one item each, which leaves 5, one above half.
    for (std::size_t left = BOUND; left > BOUND / 2 + 1; --left)
        queue.drain(passed);
    EXPECT_TRUE(queue.full()) << "above half the producer goes on waiting";
    EXPECT_EQ(queue.size(), BOUND / 2 + 1);
    queue.drain(passed); // down to half: the producer goes on
    std::size_t largest = 0;
    // The items append to order on this thread, so reading its size here needs no lock.
    while (order.size() < static_cast<std::size_t>(ITEMS)) {
        largest = std::max(largest, queue.size());
        queue.drain();
    }
    producer.join();
    // Holds because there is one producer and it asks for room before each post. Several producers
    // could each see room and go past the bound together.
    EXPECT_LE(largest, BOUND);
    std::vector<int> expected;
    for (int i = 0; i < ITEMS; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected) << "nothing lost, nothing repeated, order kept";
}

TEST(MainThreadQueueTest, AWaitingProducerLeavesWhenToldToStopOrWhenTheQueueIsCleared) {
    enum class Release { Stop, Clear };
    struct Case {
        const char *name;
        Release release;
        bool returned; // what waitForRoom gives back
    };
    const Case cases[] = {
        {"stop and wake", Release::Stop, false},
        {"clear", Release::Clear, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainThreadQueue queue({2, 0});
        int ran = 0;
        queue.post([&] { ++ran; });
        queue.post([&] { ++ran; });
        ASSERT_TRUE(queue.full());
        std::atomic<bool> stop{false};
        std::atomic<int> waits{0};
        // -1 means waitForRoom() has not returned; after that it holds 0 or 1 for the bool.
        std::atomic<int> result{-1};
        std::thread producer([&] {
            result = queue.waitForRoom([&] {
                ++waits;
                return stop.load();
            });
        });
        ASSERT_TRUE(waitFor([&] { return waits > 0; }));
        EXPECT_EQ(result, -1) << "still waiting";
        if (c.release == Release::Stop) {
            // The flag must be set before the wake-up: the woken producer calls its stop test
            // again and would go back to waiting if it still read false.
            stop = true;
            queue.wakeProducers();
        } else {
            // Clearing empties the queue, which makes room, so the producer is released with true
            // and needs no separate wake-up.
            queue.clear();
        }
        producer.join();
        EXPECT_EQ(result, c.returned ? 1 : 0);
        // Being told to stop leaves the queued work alone, so both items still run; after a clear
        // there is nothing to run.
        EXPECT_EQ(queue.drain(), c.release == Release::Clear ? 0 : 2);
        EXPECT_EQ(ran, c.release == Release::Clear ? 0 : 2) << "cleared work never runs";
        EXPECT_EQ(queue.bytes(), 0u);
    }
}

TEST(MainThreadQueueTest, AnExceptionFromAnItemIsLoggedAndTheDrainGoesOn) {
    struct Case {
        const char *name;
        std::vector<const char *> items; // "" runs fine; otherwise the item throws that text
    };
    const Case cases[] = {
        {"first throws", {"first broke", "", ""}},
        {"middle throws", {"", "middle broke", ""}},
        {"last throws", {"", "", "last broke"}},
        {"every item throws", {"one", "two", "three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        MainThreadQueue queue;
        std::vector<int> ran;
        for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
            std::string text = c.items[i];
            queue.post([&ran, i, text] {
                ran.push_back(i);
                if (!text.empty())
                    throw std::runtime_error(text);
            });
        }
        // An item that throws still counts as run, so the result equals the number posted.
        EXPECT_EQ(queue.drain(), static_cast<int>(c.items.size()));
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
        std::vector<std::string> expected, logged;
        for (const char *text : c.items)
            if (*text)
                expected.push_back(text);
        for (const auto &line : log.lines)
            if (line.type == LogType::Exception)
                logged.push_back(line.text);
        EXPECT_EQ(logged, expected);
        EXPECT_EQ(log.lines.size(), expected.size()) << "one line per exception, nothing else";
    }
}

TEST(MainThreadQueueTest, PostIfQueuesOnlyWhenTheConditionHoldsUnderTheLock) {
    // The byte bound of 100 is exactly 10 + 90. If the refused item's 90 bytes were counted, the
    // queue would be full one check too early.
    MainThreadQueue queue({0, 100});
    std::vector<std::string> order;
    queue.post([&] { order.push_back("a"); }, 10);
    EXPECT_FALSE(queue.postIf([] { return false; }, [&] { order.push_back("refused"); }, 90));
    EXPECT_FALSE(queue.full()) << "refused work counts nothing";
    EXPECT_TRUE(queue.postIf([] { return true; }, [&] { order.push_back("b"); }, 90));
    EXPECT_TRUE(queue.full()) << "accepted work counts like any post";
    // The queue is full here, yet post() still accepts the item: the bound only informs callers
    // and holds back those that wait for room.
    queue.post([&] { order.push_back("c"); });
    EXPECT_EQ(queue.drain(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
} // namespace velmor::engine
