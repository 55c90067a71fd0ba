#pragma once
// Helpers for tests that run script snippets: run a chunk and return its error text (empty on
// success), or evaluate an expression as a value.

#include "bind/Bind.h"

#include <string>

namespace velmor::bind::test {

inline std::string runError(LuaState &state, const std::string &source) {
    try {
        state.doString(source);
        return {};
    } catch (const LuaError &e) {
        return e.what();
    }
}

template <class T> T eval(LuaState &state, const std::string &expression) {
    lua_State *L = state.get();
    int top = lua_gettop(L);
    std::string source = "return " + expression;
    if (luaL_loadstring(L, source.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::string message = lua_tostring(L, -1);
        lua_settop(L, top);
        throw LuaError(message);
    }
    if (!Traits<T>::is(L, -1)) {
        lua_settop(L, top);
        throw LuaError("unexpected kind for: " + expression);
    }
    T value = Traits<T>::get(L, -1);
    lua_settop(L, top);
    return value;
}

} // namespace velmor::bind::test
