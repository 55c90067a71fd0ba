#pragma once
// Entry functions of the native modules offered to scripts: our own "pb" and "struct", and the
// public LPeg, LuaSocket core and lua-cjson libraries (linked from their static archives).

#include "bind/Lua.h"
#include "lua/PbModule.h"
#include "lua/StructModule.h"

extern "C" {
int luaopen_lpeg(lua_State *L);
int luaopen_socket_core(lua_State *L);
int luaopen_mime_core(lua_State *L);
int luaopen_cjson(lua_State *L);
int luaopen_cjson_safe(lua_State *L);
}
