#pragma once
// The "pb" module: the core of the public Lua protobuf API over libprotobuf's descriptors and
// dynamic messages (see docs/script-api.md):
//   pb.load(bytes) -> true | false, message   bytes: a serialized FileDescriptorSet
//   pb.encode(type, table) -> string          type: "pkg.Msg" or ".pkg.Msg"
//   pb.decode(type, string) -> table
// Each Lua state has its own descriptor pool.

#include "bind/Lua.h"

namespace velmor {

int luaopen_pb(lua_State *L);

} // namespace velmor
