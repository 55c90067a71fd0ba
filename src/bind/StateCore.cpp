#include "bind/StateCore.h"

#include "bind/Callable.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace velmor::bind {
namespace {
char CORE_KEY;
}

StateCore *StateCore::of(lua_State *L) {
    lua_pushlightuserdata(L, &CORE_KEY);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto *core = static_cast<StateCore *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return core;
}

void StateCore::install() {
    lua_pushlightuserdata(_main, &CORE_KEY);
    lua_pushlightuserdata(_main, this);
    lua_rawset(_main, LUA_REGISTRYINDEX);
    lua_pushcfunction(_main, traceback);
    _traceback = luaL_ref(_main, LUA_REGISTRYINDEX);
    _callThread = lua_newthread(_main);
    luaL_ref(_main, LUA_REGISTRYINDEX);
    lua_pushcfunction(_callThread, traceback);
    _watch->attach(_main);
}

int StateCore::traceback(lua_State *L) {
    // At a stack overflow the handler runs in the little room the runtime keeps for it; without
    // room for a traceback the message goes alone instead of failing as an error in the handler.
    if (!lua_checkstack(L, TRACEBACK_ROOM))
        return 1;
    if (!lua_isstring(L, 1)) {
        // A value's own text (__tostring), run protected: a failing __tostring must not turn
        // the report into an error in the error handler.
        bool named = false;
        if (luaL_getmetafield(L, 1, "__tostring")) {
            lua_pushvalue(L, 1);
            named = lua_pcall(L, 1, 1, 0) == 0 && lua_isstring(L, -1);
            if (!named)
                lua_pop(L, 1);
        }
        if (!named)
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    // The interpreter raises a stack overflow as a function is entered, before it has a line:
    // the message then names no place. The nearest frame that has one is where the recursion is.
    if (std::strcmp(lua_tostring(L, 1), CallWatch::STACK_OVERFLOW) == 0) {
        lua_Debug ar{};
        for (int level = 1; lua_getstack(L, level, &ar); ++level) {
            if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
                lua_pushfstring(L, "%s:%d: %s", ar.short_src, ar.currentline,
                                CallWatch::STACK_OVERFLOW);
                lua_replace(L, 1);
                break;
            }
        }
    }
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

StateCore::StateCore(lua_State *mainState, std::shared_ptr<CallWatch> watch)
    : _main(mainState), _watch(watch ? std::move(watch) : std::make_shared<CallWatch>()) {}
StateCore::~StateCore() = default;

void StateCore::uninstall() {
    _watch->detach(_main);
    lua_pushlightuserdata(_main, &CORE_KEY);
    lua_pushnil(_main);
    lua_rawset(_main, LUA_REGISTRYINDEX);
}

Callable *StateCore::keep(std::unique_ptr<Callable> callable) {
    _callables.push_back(std::move(callable));
    return _callables.back().get();
}

void StateCore::releaseLater(int ref) {
    std::lock_guard lock(_releaseLock);
    _released.push_back(ref);
}

int StateCore::collectReleased() {
    std::vector<int> refs;
    {
        std::lock_guard lock(_releaseLock);
        refs.swap(_released);
    }
    for (int ref : refs)
        luaL_unref(_main, LUA_REGISTRYINDEX, ref);
    return static_cast<int>(refs.size());
}

int StateCore::pendingReleases() const {
    std::lock_guard lock(_releaseLock);
    return static_cast<int>(_released.size());
}

void StateCore::afterError(lua_State *L, const std::string &message) {
    if (message.find(CallWatch::STACK_OVERFLOW) != std::string::npos)
        lua_gc(L, LUA_GCCOLLECT, 0);
}

void StateCore::reportError(const std::string &message) const {
    if (_watch->alreadyReported(message))
        return;
    if (_reporter)
        _reporter(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace velmor::bind
