#pragma once
// Exceptions that cross the script boundary.
//
// ScriptError: thrown by bound code to raise a script error with exactly this message (the
// trampoline prepends the script position, as luaL_error does).
// LuaError: a script error seen from C++ (a failed protected call), carrying Lua's message.

#include <stdexcept>
#include <string>

namespace velmor::bind {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LuaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong kind at a position: the trampoline turns it into the layer's argument
// error "bad argument #N to 'Member' (kind expected, got kind)".
class ArgumentError : public std::runtime_error {
public:
    ArgumentError(int position, std::string expected)
        : std::runtime_error("bad argument"), position(position), expected(std::move(expected)) {}
    int position;
    std::string expected;
};

} // namespace velmor::bind
