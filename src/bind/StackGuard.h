#pragma once
// Checks that a scope leaves the Lua stack as it found it. In debug builds a guard that goes out
// of scope unbalanced aborts with the difference; tests ask balanced() directly in any build.

#include "bind/Lua.h"

#include <cstdio>
#include <cstdlib>

namespace velmor::bind {

class StackGuard {
public:
    explicit StackGuard(lua_State *L, int expectedDelta = 0)
        : _L(L), _top(lua_gettop(L)), _expected(expectedDelta) {}
    ~StackGuard() {
#ifndef NDEBUG
        if (!balanced()) {
            std::fprintf(stderr, "Lua stack unbalanced: %d values instead of %d\n", delta(),
                         _expected);
            std::abort();
        }
#endif
    }
    StackGuard(const StackGuard &) = delete;
    StackGuard &operator=(const StackGuard &) = delete;

    int delta() const {
        return lua_gettop(_L) - _top;
    }
    bool balanced() const {
        return delta() == _expected;
    }

private:
    lua_State *_L;
    int _top;
    int _expected;
};

} // namespace velmor::bind
