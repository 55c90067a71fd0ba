/*
 * Drives coroutines through a list of entries, each owning one coroutine handle. start() and both
 * phases go through resume(), which runs a coroutine to its next wait and notes the frame and
 * deadline that due() checks later. An ending goes through finish(), which records the state and
 * empties the handle; sweep() then removes emptied entries, but only while no resume is in
 * progress, which _depth tracks.
 */
#include "engine/TaskScheduler.h"

#include "engine/Debug.h"
#include "engine/FrameTime.h"

#include <algorithm>

namespace velmor::engine {

using Kind = detail::TaskWait::Kind;

TaskScheduler::TaskScheduler(const FrameTime &time) : _time(time) {}

TaskScheduler::~TaskScheduler() {
    stopAll();
}

TaskRef TaskScheduler::start(Task task, Component *host) {
    auto entry = std::make_unique<Entry>();
    entry->handle = task.release();
    // A Task that was moved from or released has no coroutine, so the caller gets an empty
    // TaskRef.
    if (!entry->handle)
        return {};
    entry->control = entry->handle.promise().control;
    entry->control->host = host;
    TaskRef ref(entry->control);
    // The entry itself stays in place if the coroutine starts more tasks and _entries reallocates.
    Entry *raw = entry.get();
    _entries.push_back(std::move(entry));
    resume(*raw);
    return ref;
}

void TaskScheduler::resume(Entry &entry) {
    if (!entry.handle)
        return;
    if (entry.control->stopRequested) {
        finish(entry, TaskState::Stopped);
        return;
    }
    // Goes above one when a running task starts another.
    ++_depth;
    entry.handle.resume();
    --_depth;
    auto &promise = entry.handle.promise();
    if (entry.handle.done()) {
        if (promise.exception) {
            try {
                // Rethrown only to read the exception's text.
                std::rethrow_exception(promise.exception);
            } catch (const std::exception &e) {
                entry.control->error = e.what();
            } catch (...) {
                entry.control->error = "unknown exception";
            }
            Debug::LogException("Task failed: " + entry.control->error, "");
            finish(entry, TaskState::Failed);
        } else {
            finish(entry, TaskState::Finished);
        }
        return;
    }
    // A stop requested during this step takes effect at the wait just reached.
    if (entry.control->stopRequested) {
        finish(entry, TaskState::Stopped);
        return;
    }
    entry.parkFrame = _time.frameCount;
    // A 1.5 second wait begun at time 10 is due from 11.5.
    entry.deadline = _time.time + promise.wait.seconds;
}

void TaskScheduler::finish(Entry &entry, TaskState state) {
    // Set before the frame is destroyed, so destructors of its locals already see the task as
    // ended.
    entry.control->state = state;
    entry.control->stopRequested = false;
    if (entry.handle) {
        // Null the handle first: a destructor inside the frame may stop other tasks.
        auto handle = entry.handle;
        entry.handle = {};
        handle.destroy();
    }
}

bool TaskScheduler::due(const Entry &entry, bool endOfFrame) const {
    const auto &wait = entry.handle.promise().wait;
    if (endOfFrame)
        return wait.kind == Kind::EndOfFrame;
    if (wait.kind == Kind::EndOfFrame)
        return false;
    // A wait begun in frame 7 is first considered in frame 8, even for seconds(0).
    if (_time.frameCount <= entry.parkFrame)
        return false;
    switch (wait.kind) {
    case Kind::NextFrame:
        return true;
    case Kind::Seconds:
        return _time.time >= entry.deadline;
    case Kind::Until:
        // Calling an empty std::function would throw, so a missing predicate counts as ready.
        return !wait.ready || wait.ready();
    case Kind::EndOfFrame:
        return false;
    }
    return false;
}

void TaskScheduler::runPhase(bool endOfFrame) {
    // Tasks started during this pass wait for their own first wait to pass; they are not in the
    // snapshot.
    size_t count = _entries.size();
    for (size_t i = 0; i < count; ++i) {
        Entry *entry = _entries[i].get();
        if (!entry->handle)
            continue;
        if (entry->control->stopRequested) {
            finish(*entry, TaskState::Stopped);
            continue;
        }
        bool ready = false;
        try {
            // An until() predicate may throw; a std::exception fails that task alone and the pass
            // goes on.
            ready = due(*entry, endOfFrame);
        } catch (const std::exception &e) {
            entry->control->error = e.what();
            Debug::LogException("Task wait failed: " + entry->control->error, "");
            finish(*entry, TaskState::Failed);
            continue;
        }
        if (ready)
            resume(*entry);
    }
    sweep();
}

void TaskScheduler::runUpdatePhase() {
    runPhase(false);
}
void TaskScheduler::runEndOfFramePhase() {
    runPhase(true);
}

void TaskScheduler::sweep() {
    if (_depth > 0)
        return;
    std::erase_if(_entries, [](const auto &entry) { return !entry->handle; });
}

void TaskScheduler::stopTasksOf(const Component *host) {
    for (size_t i = 0; i < _entries.size(); ++i) {
        Entry *entry = _entries[i].get();
        if (entry->handle && entry->control->host == host) {
            if (_depth > 0) {
                // The running coroutine may be among these, and destroying one that is not
                // suspended is undefined behaviour. resume() or a later pass completes the stop.
                entry->control->stopRequested = true;
            } else {
                finish(*entry, TaskState::Stopped);
            }
        }
    }
    sweep();
}

void TaskScheduler::stopAll() {
    for (size_t i = 0; i < _entries.size(); ++i) {
        Entry *entry = _entries[i].get();
        if (entry->handle)
            finish(*entry, TaskState::Stopped);
    }
    _entries.clear();
}

int TaskScheduler::runningCount() const {
    return static_cast<int>(std::count_if(_entries.begin(), _entries.end(), [](const auto &e) {
        // A task with a pending stop request is not counted, though its frame may still exist.
        return e->handle && e->control->current() == TaskState::Running;
    }));
}

} // namespace velmor::engine
