#pragma once
// Per-state data of the binding layer, reachable from any thread of the Lua state through the
// registry.
//
// Threads: the Lua state is main-thread only. releaseLater() may be called from any thread (a
// held script function dropped by a worker); the references it queues are unref'd by
// collectReleased() on the main thread, so the registry is never touched off the main thread.

#include "bind/CallWatch.h"
#include "bind/Lua.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::bind {

class Callable;

class StateCore : public std::enable_shared_from_this<StateCore> {
public:
    using ErrorReporter = std::function<void(const std::string &message)>;

    // Stack slots the traceback handler needs besides the error value.
    static constexpr int TRACEBACK_ROOM = 8;

    // Calls into the state are watched by `watch` (one of its own when null).
    StateCore(lua_State *mainState, std::shared_ptr<CallWatch> watch);
    ~StateCore();

    // The core of the state L belongs to (any thread of it); null for a state without one.
    static StateCore *of(lua_State *L);
    void install();
    void uninstall();

    lua_State *mainState() const { return _main; }
    CallWatch &watch() const { return *_watch; }
    const std::shared_ptr<CallWatch> &watchShared() const { return _watch; }
    // The registry reference of the error handler that adds a traceback (see traceback()).
    int tracebackRef() const { return _traceback; }
    // A thread kept for calls from C++ into held script functions (so coroutine.running() in a
    // callback names it, whatever the main thread's stack holds). Its bottom slot holds the
    // traceback handler, so an outermost call needs no handler push of its own.
    lua_State *callThread() const { return _callThread; }
    // An error handler for lua_pcall: the message followed by the Lua traceback. A value that is
    // not a string gives its __tostring text, or "(error object is a T value)".
    static int traceback(lua_State *L);

    // Bound member closures carry a pointer to their Callable; the core owns them until close.
    Callable *keep(std::unique_ptr<Callable> callable);

    void releaseLater(int ref);
    // Unrefs every reference released since the last call; returns how many.
    int collectReleased();
    int pendingReleases() const;

    // Where errors of protected calls made for C++ callers go (default: standard error).
    void setErrorReporter(ErrorReporter reporter) { _reporter = std::move(reporter); }
    // Reports once per interrupt (see CallWatch::alreadyReported). After a stack overflow the
    // state's stacks are shrunk back with a full collection: a stack left at its largest size
    // makes the next overflow lose its position or fail in its own error handler.
    void reportError(const std::string &message) const;
    static void afterError(lua_State *L, const std::string &message);

private:
    lua_State *_main;
    std::shared_ptr<CallWatch> _watch;
    int _traceback = LUA_NOREF;
    lua_State *_callThread = nullptr;
    std::vector<std::unique_ptr<Callable>> _callables;
    mutable std::mutex _releaseLock;
    std::vector<int> _released; // guarded by _releaseLock
    ErrorReporter _reporter;
};

} // namespace velmor::bind
