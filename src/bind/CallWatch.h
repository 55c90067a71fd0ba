#pragma once
// Watches the calls from C++ into a Lua state, so that a script that never returns can be
// stopped from another thread and so that calls nesting through C++ cannot overflow the C stack.
//
//   CallWatch::Scope scope(watch);                  // around every C++ -> script call
//   ... lua_pcall(...) ...
//   // on a watchdog thread, when call `serial` has run too long:
//   watch.interrupt(serial, "ran past the frame budget of 50 ms");
//
// A Scope that would nest deeper than MAX_DEPTH throws ScriptError("stack overflow"): the
// trampoline of the bound member that made the call raises it in the calling script, as plain
// Lua recursion does. The outermost Scope numbers its call (serial()); a watchdog that sees the
// same serial running at two looks knows the call has run at least as long as between them. No
// clock is read on the main thread, so watching costs a call two plain stores.
//
// interrupt() sets a count hook on the state; lua_sethook is the one call that the Lua runtime
// allows from outside the thread that runs the state (the hook is only read at the next
// instruction). The hook raises INTERRUPTED (with the detail, naming the function the shell
// called) at the next Lua instruction and again at every instruction after, until the outermost
// call has unwound, so a script that catches the error cannot carry on. The hook never fires in
// compiled code: a state that must be interruptible runs with the JIT compiler off.
//
// Threads: attach(), detach(), Scope and the hook on the main thread; running(), serial() and
// interrupt() on any thread. `_lock` guards `_L` and `_detail`, and serialises
// setting the hook against detaching the state.

#include "bind/Lua.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace velmor::bind {

class CallWatch {
public:
    // Each nested C++ -> script call holds a trampoline, a protected call and interpreter frames
    // on the one C stack: 200 levels stay far below the default 8 MB stack, also with sanitizers.
    static constexpr int MAX_DEPTH = 200;
    static constexpr const char *STACK_OVERFLOW = "stack overflow";
    static constexpr const char *INTERRUPTED = "script interrupted";

    CallWatch() = default;
    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;

    // The state whose calls are watched (its main thread). A watch serves one state at a time;
    // detaching with another state attached changes nothing.
    void attach(lua_State *main);
    void detach(lua_State *main);

    // Inline: every call from C++ into the scripts makes one.
    class Scope {
    public:
        explicit Scope(CallWatch *watch) : _watch(watch) {
            if (_watch)
                _watch->enter();
        }
        ~Scope() {
            if (_watch)
                _watch->leave();
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        CallWatch *_watch;
    };

    // Any thread.
    bool running() const { return _active.load(std::memory_order_acquire); }
    std::uint64_t serial() const { return _serial.load(std::memory_order_acquire); }
    // Interrupts the outermost call `serial` if it is still running; `detail` follows the
    // function's name in the message ("" for the bare INTERRUPTED). False when that call is not
    // running any more.
    bool interrupt(std::uint64_t serial, const std::string &detail);
    // How many interrupts have fired (main thread reads it after a call).
    int interruptsFired() const { return _fired.load(); }

    // Main thread, for error reports: whether `message` is the error of an interrupt that has
    // already been reported in this outermost call (nested protected calls each catch it once).
    bool alreadyReported(const std::string &message);

    int depth() const { return _depth; }

private:
    static void onHook(lua_State *L, lua_Debug *ar);
    void enter() {
        if (_depth >= MAX_DEPTH)
            tooDeep();
        if (++_depth == 1) {
            // Only the main thread writes them: plain stores, no locked read-modify-write.
            _serial.store(_serial.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            _active.store(true, std::memory_order_release);
        }
    }
    void leave() {
        if (--_depth > 0)
            return;
        _active.store(false, std::memory_order_release);
        if (_pending.load(std::memory_order_acquire) != 0)
            unhook();
    }
    [[noreturn]] static void tooDeep();
    void unhook();
    // Main thread, inside the hook: the message naming the function the shell called.
    std::string message(lua_State *L);

    mutable std::mutex _lock;
    lua_State *_L = nullptr;
    std::string _detail;
    std::atomic<std::uint64_t> _serial{0};
    std::atomic<bool> _active{false};
    std::atomic<std::uint64_t> _pending{0}; // the serial an interrupt is set for, 0 for none
    std::atomic<int> _fired{0};
    std::uint64_t _reported = 0;
    int _depth = 0;
};

} // namespace velmor::bind
