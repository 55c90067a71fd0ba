/*
 * Holds the ownership rules of a coroutine handle, the wait builders and the task reference. A
 * wait builder only fills in a TaskWait; co_await moves it into the promise, where the scheduler
 * reads it. TaskRef works on the shared control block, so it stays usable after the coroutine
 * frame is gone.
 */
#include "engine/Task.h"

namespace velmor::engine {

const char *taskStateName(TaskState state) {
    switch (state) {
    case TaskState::Running:
        return "running";
    case TaskState::Finished:
        return "finished";
    case TaskState::Failed:
        return "failed";
    case TaskState::Stopped:
        return "stopped";
    }
    return "stopped";
}

Task &Task::operator=(Task &&other) noexcept {
    if (this != &other) {
        if (_handle)
            _handle.destroy();
        _handle = other._handle;
        other._handle = {};
    }
    return *this;
}

Task::~Task() {
    if (_handle)
        _handle.destroy();
}

Task::Handle Task::release() {
    Handle handle = _handle;
    // Cleared so that ~Task() does not destroy a coroutine the caller now owns.
    _handle = {};
    return handle;
}

WaitAwaitable nextFrame() {
    return {detail::TaskWait{detail::TaskWait::Kind::NextFrame, 0, {}}};
}

WaitAwaitable seconds(double s) {
    return {detail::TaskWait{detail::TaskWait::Kind::Seconds, s, {}}};
}

WaitAwaitable endOfFrame() {
    return {detail::TaskWait{detail::TaskWait::Kind::EndOfFrame, 0, {}}};
}

WaitAwaitable until(std::function<bool()> ready) {
    return {detail::TaskWait{detail::TaskWait::Kind::Until, 0, std::move(ready)}};
}

TaskState TaskRef::state() const {
    return _control ? _control->current() : TaskState::Stopped;
}

std::string TaskRef::error() const {
    return _control ? _control->error : std::string();
}

void TaskRef::stop() {
    // Only a request: the scheduler destroys the frame. An ended task keeps its final state.
    if (_control && _control->state == TaskState::Running)
        _control->stopRequested = true;
}

WaitAwaitable TaskRef::operator co_await() const {
    auto control = _control;
    return until([control] { return !control || control->current() != TaskState::Running; });
}

} // namespace velmor::engine
