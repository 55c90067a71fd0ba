#pragma once
// Waiting in tests without a fixed sleep: run one step of whatever moves the work on (a frame, a
// network pump, a look at a file) until a condition holds or a limit on the steady clock passes.
//
//     ASSERT_TRUE(test::pumpUntil([&] { loop.step(); }, [&] { return request.isDone(); }));
//     ASSERT_TRUE(test::waitUntil([&] { return server.connectionCount() == 4; }));
//
// The step runs first and the condition is read after it, so a condition that already holds
// still gets one step. A step that returns bool ends the wait when it returns false (the loop
// it runs has stopped); the result is then whatever the condition says. The short pause between
// rounds leaves the core to the threads being waited for.
//
// "Nothing else happens" is not a wait: make something happen after it (a marker request, a
// second frame of the same queue) and wait for that instead.

#include <chrono>
#include <thread>
#include <type_traits>

namespace velmor::test {

inline constexpr std::chrono::milliseconds WAIT_LIMIT{5000};
inline constexpr std::chrono::milliseconds WAIT_PAUSE{1};

template <class Step, class Done>
bool pumpUntil(Step &&step, Done &&done, std::chrono::milliseconds limit = WAIT_LIMIT,
               std::chrono::milliseconds pause = WAIT_PAUSE) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if constexpr (std::is_same_v<std::invoke_result_t<Step &>, bool>) {
            if (!step())
                return static_cast<bool>(done());
        } else {
            step();
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(pause);
    }
}

// The condition alone, for work that moves on by itself (threads, another process).
template <class Done>
bool waitUntil(Done &&done, std::chrono::milliseconds limit = WAIT_LIMIT,
               std::chrono::milliseconds pause = WAIT_PAUSE) {
    return pumpUntil([] {}, done, limit, pause);
}

} // namespace velmor::test
