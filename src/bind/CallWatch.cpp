/*
 * Stops a running script by planting a count hook that raises a Lua error inside it. The watch
 * stores itself in the state's registry so that the static hook can find it again. An interrupt is
 * tied to the serial of one outermost call: the request records that serial, the hook compares it
 * with the current one, and the end of the call clears both request and hook. The error text is
 * built inside the hook, while the stack still shows which function was called.
 */
#include "bind/CallWatch.h"

#include "bind/Error.h"

#include <cstring>

namespace velmor::bind {
namespace {

// Only the address matters: it is a registry key that no other code can produce by chance.
char WATCH_KEY;

CallWatch *watchOf(lua_State *L) {
    lua_pushlightuserdata(L, &WATCH_KEY);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto *watch = static_cast<CallWatch *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return watch;
}

// Chunks of the binding layer itself: a frame function is never one of them.
bool isOwnChunk(const char *source) {
    return std::strcmp(source, "=startup") == 0 || std::strcmp(source, "=class index") == 0;
}

// The global name under which the function on top of the stack is stored, or "".
std::string globalNameOf(lua_State *L) {
    std::string name;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        // Stack here: function at -3, key at -2, value at -1. The key's type is tested before
        // lua_tostring, which would turn a number key into a string in place and confuse lua_next.
        if (lua_rawequal(L, -1, -3) && lua_type(L, -2) == LUA_TSTRING) {
            name = lua_tostring(L, -2);
            lua_pop(L, 2);
            break;
        }
        lua_pop(L, 1);
    }
    return name;
}

} // namespace

void CallWatch::attach(lua_State *main) {
    {
        std::lock_guard guard(_lock);
        _L = main;
    }
    lua_pushlightuserdata(main, &WATCH_KEY);
    lua_pushlightuserdata(main, this);
    lua_rawset(main, LUA_REGISTRYINDEX);
}

void CallWatch::detach(lua_State *main) {
    std::lock_guard guard(_lock);
    if (_L != main)
        return;
    if (lua_gethook(main) == onHook)
        lua_sethook(main, nullptr, 0, 0);
    lua_pushlightuserdata(main, &WATCH_KEY);
    lua_pushnil(main);
    lua_rawset(main, LUA_REGISTRYINDEX);
    _L = nullptr;
    _pending.store(0);
}

void CallWatch::tooDeep() {
    throw ScriptError(STACK_OVERFLOW);
}

void CallWatch::unhook() {
    // The interrupted call has unwound: later calls run unhooked.
    std::lock_guard guard(_lock);
    _pending.store(0);
    if (_L && lua_gethook(_L) == onHook)
        lua_sethook(_L, nullptr, 0, 0);
}

bool CallWatch::interrupt(std::uint64_t serial, const std::string &detail) {
    std::lock_guard guard(_lock);
    if (!_L || !running() || this->serial() != serial)
        return false;
    _detail = detail;
    // Stored before the hook is set, so a hook that fires at once already finds its serial.
    _pending.store(serial, std::memory_order_release);
    lua_sethook(_L, onHook, LUA_MASKCOUNT, 1);
    return true;
}

bool CallWatch::alreadyReported(const std::string &message) {
    if (message.rfind(INTERRUPTED, 0) != 0 || _depth == 0)
        return false;
    std::uint64_t current = serial();
    // Within call 7 the first report stores 7 and returns false; later catches of the same
    // interrupt find 7 and return true. Call 8 starts afresh.
    if (_reported == current)
        return true;
    _reported = current;
    return false;
}

std::string CallWatch::message(lua_State *L) {
    std::string detail;
    {
        std::lock_guard guard(_lock);
        detail = _detail;
    }
    if (detail.empty())
        return INTERRUPTED;
    // The outermost script function of this thread is the one the shell called.
    lua_Debug ar{};
    int outermost = -1;
    // Level 0 is the innermost frame, so the last match in this walk is the outermost script
    // function.
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (lua_getinfo(L, "S", &ar) && std::strcmp(ar.what, "C") != 0 && !isOwnChunk(ar.source))
            outermost = level;
    }
    std::string function = "a script function";
    // The "f" option below pushes the function, and the search for its name needs room for a key
    // and a value on top.
    if (outermost >= 0 && lua_checkstack(L, 4) && lua_getstack(L, outermost, &ar) &&
        lua_getinfo(L, "Sf", &ar)) {
        std::string name = globalNameOf(L);
        lua_pop(L, 1);
        std::string where = std::string(ar.short_src) + ":" + std::to_string(ar.linedefined);
        function =
            name.empty() ? "function <" + where + ">" : "function '" + name + "' (" + where + ")";
    }
    return std::string(INTERRUPTED) + ": " + function + " " + detail;
}

void CallWatch::onHook(lua_State *L, lua_Debug *) {
    CallWatch *watch = watchOf(L);
    if (!watch) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    std::uint64_t pending = watch->_pending.load(std::memory_order_acquire);
    // For example, an interrupt set for call 7 that is first seen in call 8 must not stop call 8.
    if (pending == 0 || pending != watch->serial() || watch->_depth == 0) {
        // Set for a call that ended before the hook was reached: nothing to stop.
        std::lock_guard guard(watch->_lock);
        // Another thread may have set a new interrupt since the load above; its request and hook
        // must then stay.
        if (watch->_pending.load() == pending) {
            watch->_pending.store(0);
            lua_sethook(L, nullptr, 0, 0);
        }
        return;
    }
    watch->_fired.fetch_add(1);
    {
        // The inner block destroys the string before lua_error leaves this frame; Lua holds its
        // own copy by then.
        std::string text = watch->message(L);
        lua_pushlstring(L, text.data(), text.size());
    }
    lua_error(L);
}

} // namespace velmor::bind
