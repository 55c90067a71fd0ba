#pragma once
// The LuaJIT C API, included once with C linkage for the whole layer.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}
