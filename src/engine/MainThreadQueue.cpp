#include "engine/MainThreadQueue.h"

#include "engine/Debug.h"

#include <exception>

namespace velmor::engine {

void MainThreadQueue::post(Work work) {
    std::lock_guard lock(_mutex);
    _items.push_back(std::move(work));
}

int MainThreadQueue::drain() {
    std::deque<Work> batch;
    {
        std::lock_guard lock(_mutex);
        batch.swap(_items);
    }
    for (auto &work : batch) {
        try {
            work();
        } catch (const std::exception &e) {
            Debug::LogException(e.what(), "");
        }
    }
    return static_cast<int>(batch.size());
}

bool MainThreadQueue::empty() const {
    std::lock_guard lock(_mutex);
    return _items.empty();
}

} // namespace velmor::engine
