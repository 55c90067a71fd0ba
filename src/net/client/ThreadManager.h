#pragma once
// The send thread of one client: work items run in the order they were queued, outside the
// queue's lock, so the thread that queues (the main thread) never waits for a socket write.
// The thread wakes as soon as work is queued instead of polling. When the last few batches each
// followed the one before within SPIN_BEFORE_SLEEP (a burst, or requests sent from the answers of
// the previous ones), the thread watches the queue that long before it sleeps, so the next request
// is picked up at once instead of paying for the wake-up of a sleeping thread, which costs more
// than a loopback round trip. Sparse traffic never spins.
//
// runDirect lets the owner's thread do a piece of work itself when nothing is queued or running
// on the send thread, which saves the hand-off for a lone request. The work must not block; what
// it cannot finish it hands back, and the send thread runs that before anything queued later.
// One of the two threads at a time holds the right to send (_outBusy), so work items never run
// side by side and keep the order of the calls.
//
// Threads: enqueueSend and runDirect on the owner's thread; the loop on the send thread. The
// queue, the pool of work items and _outBusy are used only under _outQueueLocker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/client/protocol/Message.h"

namespace velmor::client {

struct MessgaeThread {
    std::function<void(const std::shared_ptr<Message> &)> callback;
    std::shared_ptr<Message> message;
};

class ThreadManager {
public:
    static constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{100};
    // Consecutive batches, each within SPIN_BEFORE_SLEEP of the one before, before the thread
    // starts watching: one close pair among sparse traffic is no reason to spin.
    static constexpr int SPIN_AFTER_CLOSE_BATCHES = 3;
    static constexpr const char *THREAD_NAME = "lorrix send";

    using SendCallback = std::function<void(const std::shared_ptr<Message> &)>;
    // Runs on the caller's thread; returns what is left for the send thread, or nothing.
    using DirectWork = std::function<SendCallback(const std::shared_ptr<Message> &)>;

    ThreadManager() = default;
    ~ThreadManager();

    void start();
    // Asks the send thread to end and returns at once; the destructor collects the thread. Items
    // not yet run are dropped: the thread does not go on writing to a connection being closed.
    void stop();
    // Waits for a send thread asked to stop to end. The thread ends after the item it is on,
    // so a caller closes the socket first when that item may block on it.
    void join();
    void enqueueSend(SendCallback callback, std::shared_ptr<Message> message);
    // Runs work on the calling thread and returns true when the send thread is running, idle and
    // has nothing queued; otherwise returns false without running it (queue it instead). An
    // error escaping work is logged like one of a queued item.
    bool runDirect(const DirectWork &work, const std::shared_ptr<Message> &message);
    // Nothing queued and nothing running on either thread: whatever the items did, such as
    // reporting a failed write, is done.
    bool idle();

private:
    void sendLoop();
    // Busy-waits up to SPIN_BEFORE_SLEEP for _outSignal; called without the lock.
    void spinForWork() const;
    using Queue = std::vector<std::unique_ptr<MessgaeThread>>;
    // Puts a work item (from the pool when it has one) at where; under _outQueueLocker.
    void queueItem(SendCallback callback, std::shared_ptr<Message> message, Queue::iterator where);
    void signalWork(); // after queueing, outside the lock

    Queue pool;
    // Written under _outQueueLocker; read without it between the items of a batch.
    std::atomic<bool> _running{false};
    std::thread _outThread;
    bool _outHasQueuedItems = false;
    bool _outBusy = false; // a batch or a direct piece of work is running
    Queue _outThreadQueue;
    std::mutex _outQueueLocker;
    std::condition_variable _outWake;
    std::atomic<bool> _outSignal{false}; // set with _outHasQueuedItems, or by stop()
    std::chrono::steady_clock::time_point _batchQueuedAt; // first item since the last batch
    std::mutex _threadLock;                               // guards _outThread
};

} // namespace velmor::client
