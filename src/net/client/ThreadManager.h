#pragma once
// The send thread of one client: work items run in the order they were queued, outside the
// queue's lock, so the thread that queues (the main thread) never waits for a socket write.
// The thread wakes as soon as work is queued instead of polling.
//
// Threads: enqueueSend on the owner's thread; the loop on the send thread. The queue and the
// pool of work items are used only under _outQueueLocker.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/client/Message.h"

namespace velmor::client {

struct MessgaeThread {
    std::function<void(const std::shared_ptr<Message> &)> callback;
    std::shared_ptr<Message> message;
};

class ThreadManager {
public:
    using SendCallback = std::function<void(const std::shared_ptr<Message> &)>;

    ThreadManager() = default;
    ~ThreadManager();

    void start();
    // Asks the send thread to end and returns at once; the destructor collects the thread.
    void stop();
    void enqueueSend(SendCallback callback, std::shared_ptr<Message> message);

private:
    void sendLoop();

    std::vector<std::unique_ptr<MessgaeThread>> pool;
    bool _running = false;
    std::thread _outThread;
    bool _outHasQueuedItems = false;
    std::vector<std::unique_ptr<MessgaeThread>> _outThreadQueue;
    std::mutex _outQueueLocker;
    std::condition_variable _outWake;
    std::mutex _threadLock; // guards _outThread
};

} // namespace velmor::client
