#pragma once
// A bound member as Lua sees it: a C closure whose upvalue points to a Callable. dispatch() is
// the one trampoline for every bound member: it turns ScriptError, ArgumentError and any other
// std::exception thrown by the member into a Lua error carrying the message, after the C++
// frames of the call are gone.

#include "bind/Lua.h"

#include <memory>
#include <string>

namespace velmor::bind {

class Callable {
public:
    explicit Callable(std::string name) : _name(std::move(name)) {}
    virtual ~Callable() = default;

    // Reads its arguments from the stack, pushes its results and returns their count.
    virtual int call(lua_State *L) = 0;

    // The member's short name, used in the argument error ("PlayMuisc").
    const std::string &name() const { return _name; }

private:
    std::string _name;
};

int dispatch(lua_State *L);

// Pushes a closure of dispatch over the callable (kept alive by the state's core).
void pushCallable(lua_State *L, std::unique_ptr<Callable> callable);

} // namespace velmor::bind
