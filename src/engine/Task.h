#pragma once
// Frame-stepped tasks: C++20 coroutines that the frame loop resumes once their wait is over.
//
//     Task CheckSomething(Downloader &downloads) {
//         auto request = downloads.get(url);
//         while (!request->isDone()) co_await nextFrame();
//         co_await seconds(1.5);
//         co_await endOfFrame();
//     }
//     component.startTask(CheckSomething(downloads));
//
// A task runs synchronously up to its first co_await when it is started. Every wait lasts at least
// until the next frame, except endOfFrame(), which resumes at the end of the current frame. A task
// ends in one of the states of TaskState; it is stopped (its coroutine frame destroyed, locals
// released) when its host component is destroyed or when TaskRef::stop() is called.
//
// Main thread only. Do not write a task as a capturing lambda: the captures live in the lambda
// object, not in the coroutine frame; use a function or member function taking values instead.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace velmor::engine {

class Component;

enum class TaskState { Running, Finished, Failed, Stopped };

const char *taskStateName(TaskState state);

namespace detail {

// What a suspended task waits for; the scheduler reads it after each resume.
struct TaskWait {
    enum class Kind { NextFrame, Seconds, EndOfFrame, Until };
    Kind kind = Kind::NextFrame;
    double seconds = 0;
    std::function<bool()> ready;
};

// State shared between the scheduler and every TaskRef of one task.
struct TaskControl {
    TaskState state = TaskState::Running;
    bool stopRequested = false;
    std::string error;
    Component *host = nullptr;

    // A stop request reads as Stopped at once, even before the scheduler frees the frame.
    TaskState current() const {
        return state == TaskState::Running && stopRequested ? TaskState::Stopped : state;
    }
};

} // namespace detail

// The coroutine type of a frame-stepped task. A Task does nothing until it is started on a
// component (Component::startTask) or on the scheduler; dropping an unstarted Task frees it.
class Task {
public:
    struct promise_type {
        std::shared_ptr<detail::TaskControl> control = std::make_shared<detail::TaskControl>();
        detail::TaskWait wait;
        std::exception_ptr exception;

        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task &&other) noexcept : _handle(other._handle) { other._handle = {}; }
    Task &operator=(Task &&other) noexcept;
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    ~Task();

    // Gives up ownership of the coroutine (the scheduler takes it).
    Handle release();

private:
    explicit Task(Handle handle) : _handle(handle) {}
    Handle _handle;
};

// Awaitables. Use them only inside a Task.
struct WaitAwaitable {
    detail::TaskWait wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle handle) { handle.promise().wait = std::move(wait); }
    void await_resume() const noexcept {}
};

// Resumes in the next frame, after the components' update.
WaitAwaitable nextFrame();
// Resumes in the first frame whose frame time is at least `s` seconds after the wait began (and
// never in the same frame).
WaitAwaitable seconds(double s);
// Resumes at the end of the current frame, after late update.
WaitAwaitable endOfFrame();
// Checks `ready` once per frame from the next frame on and resumes when it returns true.
WaitAwaitable until(std::function<bool()> ready);

// A handle to a started task: its state, and a way to stop it. Cheap to copy. co_await on a
// TaskRef inside another task waits until the referenced task has ended (in any state).
class TaskRef {
public:
    TaskRef() = default;
    explicit TaskRef(std::shared_ptr<detail::TaskControl> control) : _control(std::move(control)) {}

    // An empty TaskRef reads as Stopped.
    TaskState state() const;
    bool isRunning() const { return state() == TaskState::Running; }
    bool ended() const { return !isRunning(); }
    // The exception text of a failed task.
    std::string error() const;
    // Stops the task; a task stopping itself stops at its next co_await.
    void stop();

    WaitAwaitable operator co_await() const;

private:
    std::shared_ptr<detail::TaskControl> _control;
};

} // namespace velmor::engine
