#pragma once
// Work that background threads hand to the main thread.
//
// Threads: post() from any thread; drain() on the main thread only (the frame loop calls it once
// per frame). _mutex guards _items. Work runs outside the lock, so a work item may post again;
// what it posts runs in the next drain.

#include <deque>
#include <functional>
#include <mutex>

namespace velmor::engine {

class MainThreadQueue {
public:
    using Work = std::function<void()>;

    void post(Work work);
    // Runs everything posted before the call; returns how many items ran.
    int drain();
    bool empty() const;

private:
    mutable std::mutex _mutex;
    std::deque<Work> _items;
};

} // namespace velmor::engine
