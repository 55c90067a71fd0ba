#pragma once
// References into a Lua state's registry: script functions and tables that C++ holds.
//
// A reference counts as alive while its registry number is valid (positive) and its state is
// open. Copies share one reference; it is released after the last copy goes, or at once by
// release(), after which every copy reads as not alive (a released callback is never called).
// Releasing may happen on any thread: the registry slot is freed by the state's per-frame
// cleanup (StateCore::collectReleased). Closing the state makes every reference not alive.

#include "bind/CallWatch.h"
#include "bind/Lua.h"

#include <memory>
#include <optional>
#include <string>

namespace velmor::bind {

class StateCore;

class LuaRef {
public:
    LuaRef() = default;
    // References the value at idx (nil gives an empty reference).
    LuaRef(lua_State *L, int idx);

    bool isAlive() const;
    // The registry number; LUA_NOREF when empty or released.
    int ref() const;
    void release();
    // Pushes the value (nil when not alive) on the state's main stack and returns that stack.
    lua_State *push() const;
    // The main state of the reference, or null when it is not alive.
    lua_State *state() const;

protected:
    struct Slot {
        std::weak_ptr<StateCore> core;
        lua_State *L = nullptr;
        int ref = LUA_NOREF;
        int traceback = LUA_NOREF;
        lua_State *callThread = nullptr;
        CallWatch *watch = nullptr; // owned by the core, valid while it lives
        ~Slot();
        void release();
    };
    std::shared_ptr<Slot> _slot;
};

class LuaFunction : public LuaRef {
public:
    using LuaRef::LuaRef;

    // Protected call; a script error goes to the state's error reporter (with its traceback) and
    // gives false. Not alive: nothing is called, false. Nested too deep inside calls from C++
    // (CallWatch::MAX_DEPTH), it throws ScriptError("stack overflow") without calling, which
    // the bound member that made the call raises in its script.
    template <class... Args> bool call(Args &&...args) const;
    // Protected call returning the first result as R; a script error throws LuaError with the
    // message and traceback.
    template <class R = void, class... Args> R invoke(Args &&...args) const;

    // The pieces of a protected call for callers that push their own arguments:
    // beginPCall() pushes the error handler and the function, pcall(n) runs it and leaves its
    // single result (or reports and leaves nil), endPCall() restores the stack.
    bool beginPCall() const;
    bool pcall(int nargs) const;
    void endPCall() const;

private:
    // Reports the error message on top of the stack through the state's reporter.
    static void reportFailure(lua_State *L);
    mutable int _top = -1;
};

class LuaTable : public LuaRef {
public:
    using LuaRef::LuaRef;

    // Field value of kind T, or nothing when absent or of another kind.
    template <class T> std::optional<T> get(const std::string &key) const;
    template <class T> void set(const std::string &key, const T &value) const;
    // The Lua type of a field (LUA_TNIL when absent or when the table is not alive).
    int typeOf(const std::string &key) const;
};

} // namespace velmor::bind
