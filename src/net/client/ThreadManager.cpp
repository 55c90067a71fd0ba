/*
 * Runs queued work items on one background thread. Producers insert under _outQueueLocker, and
 * sendLoop swaps the whole queue into a local batch, so the lock is free while callbacks run.
 * _outBusy passes the right to run work between sendLoop and runDirect, which claims it only when
 * nothing is queued or running. Starting and joining are serialized by _threadLock, which start
 * takes before the queue lock.
 */
#include "net/client/ThreadManager.h"

#include <pthread.h>

#include "net/client/base/Logger.h"

namespace velmor::client {

ThreadManager::~ThreadManager() {
    // Must come before join: sendLoop returns only after it sees _running false.
    stop();
    join();
}

void ThreadManager::join() {
    std::lock_guard lock(_threadLock);
    // Makes the call harmless when the thread was never started or has already been joined.
    if (_outThread.joinable())
        _outThread.join();
}

void ThreadManager::start() {
    std::lock_guard threadLock(_threadLock);
    {
        std::lock_guard lock(_outQueueLocker);
        if (_running)
            return;
    }
    // A thread asked to stop earlier may still be finishing its last items. It must be collected
    // before _running turns true again, or it would never see that it was asked to end.
    if (_outThread.joinable())
        _outThread.join();
    {
        std::lock_guard lock(_outQueueLocker);
        _running = true;
    }
    _outThread = std::thread([this] {
        pthread_setname_np(pthread_self(), THREAD_NAME);
        sendLoop();
    });
}

void ThreadManager::stop() {
    {
        // Holding the lock keeps the change from falling between the send thread's check of its
        // wait condition and its going to sleep, where the wake-up would be lost.
        std::lock_guard lock(_outQueueLocker);
        _running = false;
    }
    _outSignal.store(true, std::memory_order_release);
    _outWake.notify_all();
}

void ThreadManager::queueItem(SendCallback callback, std::shared_ptr<Message> message,
                              Queue::iterator where) {
    std::unique_ptr<MessgaeThread> item;
    if (pool.empty()) {
        item = std::make_unique<MessgaeThread>();
    } else {
        item = std::move(pool.back());
        pool.pop_back();
    }
    item->callback = std::move(callback);
    item->message = std::move(message);
    _outThreadQueue.insert(where, std::move(item));
    // Only the first item of a batch sets the time, so sendLoop measures the gap from the previous
    // batch to the earliest new work.
    if (!_outHasQueuedItems)
        _batchQueuedAt = std::chrono::steady_clock::now();
    _outHasQueuedItems = true;
}

// Signalled after the lock is released: a send thread watching the queue takes the lock at once
// and would otherwise have to sleep on it until the queueing thread lets go.
void ThreadManager::signalWork() {
    _outSignal.store(true, std::memory_order_release);
    _outWake.notify_one();
}

void ThreadManager::enqueueSend(SendCallback callback, std::shared_ptr<Message> message) {
    {
        std::lock_guard lock(_outQueueLocker);
        queueItem(std::move(callback), std::move(message), _outThreadQueue.end());
    }
    signalWork();
}

bool ThreadManager::idle() {
    std::lock_guard lock(_outQueueLocker);
    // sendLoop clears one flag and sets the other under a single lock, so a batch being taken
    // never looks idle.
    return !_outBusy && !_outHasQueuedItems;
}

bool ThreadManager::runDirect(const DirectWork &work, const std::shared_ptr<Message> &message) {
    {
        std::lock_guard lock(_outQueueLocker);
        if (!_running || _outBusy || _outHasQueuedItems)
            return false;
        _outBusy = true;
    }
    SendCallback rest;
    try {
        // If work throws, rest stays empty: nothing is handed over and the call still returns
        // true.
        rest = work(message);
    } catch (const std::exception &e) {
        Logger::error("Error sending message: ", e);
    }
    bool queued;
    {
        std::lock_guard lock(_outQueueLocker);
        _outBusy = false;
        // Ahead of anything another thread queued meanwhile: it was called later.
        if (rest)
            queueItem(std::move(rest), message, _outThreadQueue.begin());
        queued = _outHasQueuedItems;
    }
    // Needed for items from other threads too: their wake-up may have come while _outBusy was set,
    // and the send thread then went back to sleep.
    if (queued)
        signalWork();
    return true;
}

void ThreadManager::spinForWork() const {
    auto deadline = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
    while (!_outSignal.load(std::memory_order_acquire)) {
        for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

void ThreadManager::sendLoop() {
    Queue batch;
    std::chrono::steady_clock::time_point lastBatchEnd;
    int closeBatches = 0;
    std::unique_lock lock(_outQueueLocker);
    while (true) {
        if (closeBatches >= SPIN_AFTER_CLOSE_BATCHES && !_outHasQueuedItems && _running) {
            lock.unlock();
            spinForWork();
            lock.lock();
        }
        // The condition, not _outSignal, decides whether there is work, so a spin that timed out
        // or a stale signal does no harm.
        _outWake.wait(lock, [this] { return (_outHasQueuedItems && !_outBusy) || !_running; });
        if (!_running)
            return;
        batch.swap(_outThreadQueue);
        _outHasQueuedItems = false;
        _outBusy = true;
        _outSignal.store(false, std::memory_order_relaxed);
        // Gaps of 40, 60 and 80 microseconds bring the count to 3 and the next wait spins first; a
        // gap of 150 resets it to 0. Work queued while the previous batch ran gives a negative gap
        // and counts as close.
        closeBatches = _batchQueuedAt - lastBatchEnd < SPIN_BEFORE_SLEEP ? closeBatches + 1 : 0;
        lock.unlock();
        for (auto &item : batch) {
            if (!_running.load(std::memory_order_relaxed)) {
                item->callback = nullptr;
                item->message.reset();
                continue;
            }
            // Moved into locals so that whatever the callback and message hold is let go after
            // this item, outside the lock, instead of lingering in the pool.
            SendCallback callback = std::move(item->callback);
            std::shared_ptr<Message> message = std::move(item->message);
            item->callback = nullptr;
            try {
                callback(message);
            } catch (const std::exception &e) {
                Logger::error("Error sending message: ", e);
            }
        }
        lastBatchEnd = std::chrono::steady_clock::now();
        lock.lock();
        _outBusy = false;
        // Back under the lock, because queueItem takes items from the same pool.
        for (auto &item : batch)
            pool.push_back(std::move(item));
        batch.clear();
    }
}

} // namespace velmor::client
