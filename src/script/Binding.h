#pragma once
// What a script binding file includes. Each file src/script/<Name>Binding.cpp defines its
// bind function with VELMOR_BINDING(<Name>); the build collects every such file and the Lua host
// calls the functions when it binds the script interface (files named Engine* first, then the
// shell's classes in their fixed order, then the rest by name). See docs/binding-layer.md.

#include "bind/Bind.h"

#define VELMOR_BINDING(Name)                                                                       \
    namespace velmor::script {                                                                     \
    void bind##Name(lua_State *L);                                                                 \
    }                                                                                              \
    void velmor::script::bind##Name(lua_State *L)

namespace velmor::script {
// Calls every collected bind function, in binding order (generated at build time).
void bindAll(lua_State *L);
// The names of the collected bindings, in binding order.
const char *const *names(int *count);
} // namespace velmor::script
