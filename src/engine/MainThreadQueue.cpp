/*
 * Passes work to the main thread through a deque guarded by one mutex, with two atomic flags
 * mirroring whether items wait and whether the queue is full. Posting appends and may raise the
 * full flag; draining takes items off one at a time and runs them unlocked. The full flag falls
 * only at half the bounds or on a clear, and that fall wakes producers held in waitForRoom().
 */
#include "engine/MainThreadQueue.h"

#include "engine/Debug.h"

#include <exception>

namespace velmor::engine {

bool MainThreadQueue::overBound() const {
    return (_bounds.maxItems && _items.size() >= _bounds.maxItems) ||
           (_bounds.maxBytes && _bytes >= _bounds.maxBytes);
}

// Both bounds must be at half or less: with maxItems 10000 a full queue reopens at 5000 items,
// with maxItems 1 only once it is empty. The gap keeps producers from stopping and starting at
// each item.
bool MainThreadQueue::belowHalf() const {
    return (!_bounds.maxItems || _items.size() <= _bounds.maxItems / 2) &&
           (!_bounds.maxBytes || _bytes <= _bounds.maxBytes / 2);
}

void MainThreadQueue::push(Work work, std::size_t bytes) {
    _items.push_back({std::move(work), bytes});
    _bytes += bytes;
    _hasItems.store(true, std::memory_order_release);
    if (overBound())
        _full.store(true, std::memory_order_release);
}

void MainThreadQueue::post(Work work, std::size_t bytes) {
    std::lock_guard lock(_lock);
    push(std::move(work), bytes);
}

// The condition runs with _lock held and the mutex is not recursive, so it must not call post(),
// size() or anything else here that locks.
bool MainThreadQueue::postIf(const std::function<bool()> &condition, Work work, std::size_t bytes) {
    std::lock_guard lock(_lock);
    if (!condition())
        return false;
    push(std::move(work), bytes);
    return true;
}

int MainThreadQueue::drain(const Deadline &deadline) {
    int ran = 0;
    std::size_t left = 0;
    bool counted = false;
    // _hasItems is looked at before the lock, so a drain spinning on an empty queue never holds
    // the lock a producer needs to post.
    while (_hasItems.load(std::memory_order_acquire)) {
        Work work;
        bool room = false;
        {
            std::lock_guard lock(_lock);
            if (_items.empty())
                break;
            // Counted once, at the first item: three waiting items give at most three runs, even
            // if each of them posts another.
            if (!counted) {
                left = _items.size();
                counted = true;
            }
            Item &front = _items.front();
            // Moved out so that it can run after the lock is released; an item that posts would
            // otherwise deadlock.
            work = std::move(front.work);
            _bytes -= front.bytes;
            _items.pop_front();
            _hasItems.store(!_items.empty(), std::memory_order_relaxed);
            if (_full.load(std::memory_order_relaxed) && belowHalf()) {
                _full.store(false, std::memory_order_relaxed);
                room = true;
            }
        }
        if (room)
            _room.notify_all();
        try {
            work();
        } catch (const std::exception &e) {
            Debug::LogException(e.what(), "");
        }
        ++ran;
        if (--left == 0 || deadline.passed())
            break;
    }
    return ran;
}

void MainThreadQueue::clear() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(_lock);
        dropped.swap(_items);
        _bytes = 0;
        _hasItems.store(false, std::memory_order_relaxed);
        _full.store(false, std::memory_order_relaxed);
    }
    _room.notify_all();
    // The work is destroyed outside the lock: what it holds may post on destruction.
}

std::size_t MainThreadQueue::size() const {
    std::lock_guard lock(_lock);
    return _items.size();
}

std::size_t MainThreadQueue::bytes() const {
    std::lock_guard lock(_lock);
    return _bytes;
}

bool MainThreadQueue::waitForRoom(const std::function<bool()> &stop) {
    if (!_full.load(std::memory_order_acquire))
        return !stop();
    std::unique_lock lock(_lock);
    // Loops because a wake-up may be spurious, or the queue may have filled again before this
    // thread got the lock back.
    while (_full.load(std::memory_order_relaxed)) {
        if (stop())
            return false;
        _room.wait(lock);
    }
    return !stop();
}

void MainThreadQueue::wakeProducers() {
    {
        // Taken so that a producer between its stop() test and its wait cannot miss the wake-up.
        std::lock_guard lock(_lock);
    }
    _room.notify_all();
}

} // namespace velmor::engine
