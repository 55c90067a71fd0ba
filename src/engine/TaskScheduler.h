#pragma once
// Runs the frame-stepped tasks of one frame loop.
//
// Main thread only. The frame loop calls runUpdatePhase() after the components' update and
// runEndOfFramePhase() after late update; stopTasksOf() when a component is destroyed.

#include "engine/Task.h"

#include <memory>
#include <vector>

namespace velmor::engine {

struct FrameTime;

class TaskScheduler {
public:
    explicit TaskScheduler(const FrameTime &time);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler &) = delete;
    TaskScheduler &operator=(const TaskScheduler &) = delete;

    // Takes the task and runs it up to its first wait. `host` may be null (a task of the loop).
    TaskRef start(Task task, Component *host);

    void runUpdatePhase();
    void runEndOfFramePhase();
    // Stops (and frees) every task hosted on `host`.
    void stopTasksOf(const Component *host);
    void stopAll();
    // Tasks not yet ended.
    int runningCount() const;

private:
    struct Entry {
        Task::Handle handle;
        std::shared_ptr<detail::TaskControl> control;
        int parkFrame = 0;
        double deadline = 0;
    };

    void resume(Entry &entry);
    void finish(Entry &entry, TaskState state);
    bool due(const Entry &entry, bool endOfFrame) const;
    void runPhase(bool endOfFrame);
    void sweep();

    const FrameTime &_time;
    std::vector<std::unique_ptr<Entry>> _entries;
    int _depth = 0;
};

} // namespace velmor::engine
