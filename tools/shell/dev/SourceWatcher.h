#pragma once
// Watches a source tree with inotify (every folder below it, new ones included) and reports,
// on the main thread, that something changed: `onChange(firstEventTime)` once per burst of
// events, after the tree has been quiet for QUIET_MS, so an editor's save (write, rename, touch)
// is one change.
//
// Threads: a watcher thread reads inotify and posts to the main-thread queue; onChange runs on
// the main thread only. stop() (and the destructor) ends and joins the thread.

#include "engine/MainThreadQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace velmor::shell {

class SourceWatcher {
public:
    // Quiet time that ends a burst of events.
    static constexpr int QUIET_MS = 25;
    // Folders watched at most; a tree beyond it is watched in part, with a warning.
    static constexpr int MAX_FOLDERS = 8192;

    using Clock = std::chrono::steady_clock;
    using OnChange = std::function<void(Clock::time_point firstEvent)>;

    SourceWatcher(std::string root, engine::MainThreadQueue &queue, OnChange onChange);
    ~SourceWatcher();
    SourceWatcher(const SourceWatcher &) = delete;
    SourceWatcher &operator=(const SourceWatcher &) = delete;

    void stop();

private:
    void run();
    void watchTree(const std::string &folder);

    std::string _root;
    engine::MainThreadQueue &_queue;
    OnChange _onChange;
    int _fd = -1;
    int _wake = -1;
    int _folders = 0;
    std::set<std::string> _watched; // the watcher thread's after construction
    std::thread _thread;
};

} // namespace velmor::shell
