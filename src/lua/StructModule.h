#pragma once
// The "struct" module: binary packing with the API and format letters of the public Lua struct
// library (see docs/script-api.md):
//   struct.pack(fmt, ...) -> string
//   struct.unpack(fmt, s [, pos]) -> values..., next position
//   struct.size(fmt) -> bytes
// Letters: > < = endianness; ![n] alignment; x pad byte; b B h H l L T i[n] I[n] integers;
// f d floats; s zero-terminated string; c[n] n characters (c0: the whole string / the length
// read just before); spaces are ignored.

#include "bind/Lua.h"

namespace velmor {

int luaopen_struct(lua_State *L);

} // namespace velmor
