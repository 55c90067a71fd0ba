#include "net/client/ThreadManager.h"

#include "net/client/Logger.h"

namespace velmor::client {

ThreadManager::~ThreadManager() {
    stop();
    std::lock_guard lock(_threadLock);
    if (_outThread.joinable())
        _outThread.join();
}

void ThreadManager::start() {
    std::lock_guard threadLock(_threadLock);
    {
        std::lock_guard lock(_outQueueLocker);
        if (_running)
            return;
        _running = true;
    }
    // A thread asked to stop earlier may still be finishing its last items.
    if (_outThread.joinable())
        _outThread.join();
    _outThread = std::thread([this] { sendLoop(); });
}

void ThreadManager::stop() {
    {
        std::lock_guard lock(_outQueueLocker);
        _running = false;
    }
    _outWake.notify_all();
}

void ThreadManager::enqueueSend(SendCallback callback, std::shared_ptr<Message> message) {
    std::lock_guard lock(_outQueueLocker);
    std::unique_ptr<MessgaeThread> item;
    if (pool.empty()) {
        item = std::make_unique<MessgaeThread>();
    } else {
        item = std::move(pool.back());
        pool.pop_back();
    }
    item->callback = std::move(callback);
    item->message = std::move(message);
    _outThreadQueue.push_back(std::move(item));
    _outHasQueuedItems = true;
    _outWake.notify_one();
}

void ThreadManager::sendLoop() {
    std::vector<std::unique_ptr<MessgaeThread>> batch;
    std::unique_lock lock(_outQueueLocker);
    while (true) {
        _outWake.wait(lock, [this] { return _outHasQueuedItems || !_running; });
        if (!_running)
            return;
        batch.swap(_outThreadQueue);
        _outHasQueuedItems = false;
        lock.unlock();
        for (auto &item : batch) {
            SendCallback callback = std::move(item->callback);
            std::shared_ptr<Message> message = std::move(item->message);
            item->callback = nullptr;
            try {
                callback(message);
            } catch (const std::exception &e) {
                Logger::error("Error sending message: ", e);
            }
        }
        lock.lock();
        for (auto &item : batch)
            pool.push_back(std::move(item));
        batch.clear();
    }
}

} // namespace velmor::client
