#include "net/client/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

// Messages carry their sequence number in gid; the send thread records the order it ran them.
struct Recorder {
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> done{0};
    ThreadManager::SendCallback callback() {
        return [this](const std::shared_ptr<Message> &m) {
            {
                std::lock_guard guard(lock);
                order.push_back(m->gid);
            }
            ++done;
        };
    }
};

std::shared_ptr<Message> numbered(int n) {
    auto m = std::make_shared<Message>();
    m->gid = n;
    return m;
}

void waitFor(const std::atomic<int> &done, int count) {
    velmor::test::waitUntil([&] { return done >= count; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(0));
}

// Bursts, requests that follow the previous one at once, and gaps longer than the send thread
// watches the queue: every path between sleeping and watching keeps the order of the calls.
TEST(ThreadManagerTest, WorkRunsInQueueOrderWhetherTheThreadSleptOrWatched) {
    Recorder recorder;
    ThreadManager manager;
    manager.start();
    int next = 0;
    for (int round = 0; round < 6; ++round) {
        int burst = round % 2 == 0 ? 50 : 1;
        for (int i = 0; i < burst; ++i)
            manager.enqueueSend(recorder.callback(), numbered(next++));
        if (round == 2)
            std::this_thread::sleep_for(ThreadManager::SPIN_BEFORE_SLEEP * 5);
        waitFor(recorder.done, next);
    }
    ASSERT_EQ(recorder.done.load(), next);
    std::lock_guard guard(recorder.lock);
    for (int i = 0; i < next; ++i)
        ASSERT_EQ(recorder.order[static_cast<std::size_t>(i)], i);
}

TEST(ThreadManagerTest, StopEndsTheThreadRightAfterABurstAndRestartWorks) {
    Recorder recorder;
    ThreadManager manager;
    manager.start();
    for (int i = 0; i < 20; ++i)
        manager.enqueueSend(recorder.callback(), numbered(i));
    waitFor(recorder.done, 20);
    manager.stop(); // the thread may be watching the queue now
    manager.start();
    manager.enqueueSend(recorder.callback(), numbered(20));
    waitFor(recorder.done, 21);
    EXPECT_EQ(recorder.done.load(), 21);
    std::lock_guard guard(recorder.lock);
    EXPECT_EQ(recorder.order.back(), 20);
}

TEST(ThreadManagerTest, StopDropsTheItemsOfABatchNotYetRun) {
    Recorder recorder;
    std::atomic<bool> started{false}, release{false};
    {
        ThreadManager manager;
        // Queued before the thread starts, so all ten arrive in one batch.
        manager.enqueueSend(
            [&](const std::shared_ptr<Message> &) {
                started = true;
                while (!release)
                    std::this_thread::yield();
            },
            numbered(0));
        for (int i = 1; i < 10; ++i)
            manager.enqueueSend(recorder.callback(), numbered(i));
        manager.start();
        while (!started)
            std::this_thread::yield();
        manager.stop(); // while the first item is still being written
        release = true;
    } // joins the send thread
    EXPECT_EQ(recorder.done.load(), 0);
}

TEST(ThreadManagerTest, AFailingItemDoesNotStopTheOnesAfterIt) {
    test::LogCapture log;
    log.install();
    Recorder recorder;
    ThreadManager manager;
    manager.start();
    manager.enqueueSend([](const std::shared_ptr<Message> &) { throw std::runtime_error("x"); },
                        numbered(-1));
    manager.enqueueSend(recorder.callback(), numbered(0));
    waitFor(recorder.done, 1);
    EXPECT_EQ(recorder.done.load(), 1);
    Logger::setLoggerPrint(nullptr);
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Error sending message: "));
}

// The calling thread runs the work itself only while the send thread is running with nothing
// queued or under way; otherwise runDirect refuses and the caller queues instead.
TEST(ThreadManagerTest, DirectWorkRunsOnTheCallerOnlyWhileTheSendThreadIsIdle) {
    ThreadManager manager;
    auto here = std::this_thread::get_id();
    std::thread::id ranOn;
    auto work = [&](const std::shared_ptr<Message> &) -> ThreadManager::SendCallback {
        ranOn = std::this_thread::get_id();
        return nullptr;
    };
    EXPECT_FALSE(manager.runDirect(work, numbered(0))); // not started

    manager.start();
    EXPECT_TRUE(manager.runDirect(work, numbered(1)));
    EXPECT_EQ(ranOn, here);

    std::atomic<bool> started{false}, release{false};
    manager.enqueueSend(
        [&](const std::shared_ptr<Message> &) {
            started = true;
            while (!release)
                std::this_thread::yield();
        },
        numbered(2));
    EXPECT_FALSE(manager.runDirect(work, numbered(3))); // queued, or running: either way busy
    while (!started)
        std::this_thread::yield();
    EXPECT_FALSE(manager.runDirect(work, numbered(4)));
    release = true;

    Recorder recorder;
    manager.enqueueSend(recorder.callback(), numbered(5));
    waitFor(recorder.done, 1);
    ASSERT_EQ(recorder.done.load(), 1);
    // The batch that ran item 5 may still be returning its items to the pool.
    bool ran = false;
    for (int i = 0; i < 100000 && !ran; ++i) {
        ran = manager.runDirect(work, numbered(6));
        if (!ran)
            std::this_thread::yield();
    }
    EXPECT_TRUE(ran);

    manager.stop();
    EXPECT_FALSE(manager.runDirect(work, numbered(7)));
}

// What the direct work leaves goes to the send thread ahead of anything queued while the work
// ran, and of anything queued after it.
TEST(ThreadManagerTest, WhatDirectWorkLeavesRunsBeforeLaterItems) {
    Recorder recorder;
    ThreadManager manager;
    manager.start();
    std::atomic<bool> release{false};
    ASSERT_TRUE(manager.runDirect(
        [&](const std::shared_ptr<Message> &) -> ThreadManager::SendCallback {
            manager.enqueueSend(recorder.callback(), numbered(2)); // called later than this
            // The rest is held on the send thread until released, so the test sees it pending.
            return [&, record = recorder.callback()](const std::shared_ptr<Message> &m) {
                while (!release)
                    std::this_thread::yield();
                record(m);
            };
        },
        numbered(1)));
    manager.enqueueSend(recorder.callback(), numbered(3));
    // The rest is queued or running: the caller may not write now.
    EXPECT_FALSE(manager.runDirect(
        [](const std::shared_ptr<Message> &) -> ThreadManager::SendCallback { return nullptr; },
        numbered(9)));
    release = true;
    waitFor(recorder.done, 3);
    std::lock_guard guard(recorder.lock);
    EXPECT_EQ(recorder.order, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadManagerTest, FailingDirectWorkIsLoggedAndLeavesTheThreadUsable) {
    test::LogCapture log;
    log.install();
    Recorder recorder;
    ThreadManager manager;
    manager.start();
    EXPECT_TRUE(manager.runDirect(
        [](const std::shared_ptr<Message> &) -> ThreadManager::SendCallback {
            throw std::runtime_error("x");
        },
        numbered(-1)));
    EXPECT_TRUE(manager.runDirect(
        [&](const std::shared_ptr<Message> &) -> ThreadManager::SendCallback {
            return recorder.callback();
        },
        numbered(0)));
    waitFor(recorder.done, 1);
    EXPECT_EQ(recorder.done.load(), 1);
    Logger::setLoggerPrint(nullptr);
    EXPECT_TRUE(log.has(LoggerLevel::ERROR, "Error sending message: "));
}

} // namespace
} // namespace velmor::client
