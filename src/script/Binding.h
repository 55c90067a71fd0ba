#pragma once
// What a script binding file includes. Each file src/script/<Name>Binding.cpp defines its
// bind function with VELMOR_BINDING(<Name>); bindAll (Binding.cpp) calls them in binding order.
// The program installs bindAll as the Lua host's script interface. See docs/binding-layer.md.

#include "bind/Bind.h"

#include <string>
#include <vector>

#define VELMOR_BINDING(Name)                                                                       \
    namespace velmor::script {                                                                     \
    void bind##Name(lua_State *L);                                                                 \
    }                                                                                              \
    void velmor::script::bind##Name(lua_State *L)

namespace velmor::script {
// Calls every bind function of this folder, in binding order.
void bindAll(lua_State *L);
// The names of the bindings (<Name> of each <Name>Binding.cpp), in binding order.
const char *const *names(int *count);
// Every class, member and constant bindAll gives the scripts, one line each in binding order
// (bind::apiJournal's form), read from a fresh state: what `velmor-shell --dump-api` prints.
std::vector<std::string> apiLines();
} // namespace velmor::script
