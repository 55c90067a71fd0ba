#include "bind/StateCore.h"

#include "bind/Callable.h"

#include <cstdio>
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
}

int StateCore::traceback(lua_State *L) {
    const char *msg = lua_tostring(L, 1);
    std::string text = msg ? msg : std::string("(error object is a ") + luaL_typename(L, 1) + ")";
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        if (lua_isfunction(L, -1)) {
            lua_pushlstring(L, text.data(), text.size());
            lua_pushinteger(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

StateCore::StateCore(lua_State *mainState) : _main(mainState) {}
StateCore::~StateCore() = default;

void StateCore::uninstall() {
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

void StateCore::reportError(const std::string &message) const {
    if (_reporter)
        _reporter(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace velmor::bind
