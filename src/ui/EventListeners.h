#pragma once
// A list of callbacks with ids. Firing iterates over a copy, so a callback may add or remove
// callbacks (a click handler that replaces every click handler) while it runs.

#include <functional>
#include <utility>
#include <vector>

namespace velmor::ui {

template <typename... Args> class EventListeners {
public:
    using Callback = std::function<void(Args...)>;

    int add(Callback callback) {
        int id = _nextId++;
        _entries.emplace_back(id, std::move(callback));
        return id;
    }
    void remove(int id) {
        std::erase_if(_entries, [id](const auto &entry) { return entry.first == id; });
    }
    void clear() { _entries.clear(); }
    // Replaces every callback by this one.
    int set(Callback callback) {
        clear();
        return add(std::move(callback));
    }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

    void fire(Args... args) const {
        auto current = _entries;
        for (auto &entry : current) {
            if (entry.second)
                entry.second(args...);
        }
    }

private:
    std::vector<std::pair<int, Callback>> _entries;
    int _nextId = 1;
};

} // namespace velmor::ui
