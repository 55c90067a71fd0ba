#pragma once
// Work that background threads hand to the main thread: the one queue back to the main thread
// for every service (the frame loop's, downloads', the network clients').
//
//   MainThreadQueue queue({.maxItems = 10000, .maxBytes = 64 << 20});
//   queue.post([=] { deliver(answer); }, answer.size());   // any thread
//   queue.drain(Deadline::after(clock, 0.008));            // main thread, once a frame
//
// A drain runs what was posted before it, in order, one item at a time outside the lock, so an
// item may post again; what it posts waits for the next drain. With a deadline the drain stops
// once the deadline has passed, always after at least one item: a flood then costs the frames
// their share, never the frame loop itself.
//
// Exceptions: an exception escaping an item stops at this thread boundary; it is written to the
// engine log as an exception and the drain goes on with the next item.
//
// Bounds (optional): when maxItems items or maxBytes bytes (as the posters count them) wait, the
// queue is full until the main thread has taken it down to half of both. Posting never blocks;
// a producer that can hold back (a socket reader: TCP flow control then holds the peer back)
// calls waitForRoom() before it produces more.
//
// Threads: post, postIf, waitForRoom and wakeProducers from any thread; drain and clear on the
// main thread. _lock guards _items and _bytes; _hasItems and _full are written under it and read
// without it, so a drain of an empty queue and a producer of a queue with room take no lock.

#include "engine/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmor::engine {

class MainThreadQueue {
public:
    using Work = std::function<void()>;

    // 0: no bound.
    struct Bounds {
        std::size_t maxItems = 0;
        std::size_t maxBytes = 0;
    };

    MainThreadQueue() = default;
    explicit MainThreadQueue(Bounds bounds) : _bounds(bounds) {}
    MainThreadQueue(const MainThreadQueue &) = delete;
    MainThreadQueue &operator=(const MainThreadQueue &) = delete;

    // bytes: what the work carries, counted against maxBytes until it has run.
    void post(Work work, std::size_t bytes = 0);
    // Posts only when condition() holds, tested under the queue's lock: a change of state and the
    // work that reports it are then one step for other threads. Returns condition()'s result.
    bool postIf(const std::function<bool()> &condition, Work work, std::size_t bytes = 0);

    // Run what was posted before the call (until the deadline, after at least one item);
    // return how many items ran.
    int drain() { return drain(Deadline{}); }
    int drain(const Deadline &deadline);
    // Drops everything waiting, unrun; the queue has room again.
    void clear();

    bool empty() const { return !_hasItems.load(std::memory_order_acquire); }
    std::size_t size() const;
    std::size_t bytes() const;
    bool full() const { return _full.load(std::memory_order_acquire); }

    // Producer: true at once while the queue has room; otherwise waits until the main thread has
    // taken it down to half, or until stop() is true (then false). stop() is tested under the
    // queue's lock, so a wakeProducers() after the producer's state changed is never missed.
    bool waitForRoom(const std::function<bool()> &stop);
    // Wakes producers waiting for room, so they test their stop() again.
    void wakeProducers();

private:
    struct Item {
        Work work;
        std::size_t bytes;
    };

    void push(Work work, std::size_t bytes); // under _lock
    bool overBound() const;                  // under _lock
    bool belowHalf() const;                  // under _lock

    const Bounds _bounds{};
    mutable std::mutex _lock;
    std::condition_variable _room;
    std::deque<Item> _items;
    std::size_t _bytes = 0;
    std::atomic<bool> _hasItems{false};
    std::atomic<bool> _full{false};
};

} // namespace velmor::engine
