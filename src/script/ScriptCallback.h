#pragma once
// Script functions handed to the social classes as one-shot C++ callbacks: called at most once,
// only while the function is alive (its Lua state open), and released right after the call. A
// nil function becomes an empty callback, which the classes skip.

#include "bind/Bind.h"

#include <functional>
#include <utility>

namespace velmor::script {

template <class... Args> std::function<void(Args...)> scriptCallback(bind::LuaFunction function) {
    if (!function.isAlive())
        return nullptr;
    return [function = std::move(function)](Args... args) mutable {
        function.call(std::forward<Args>(args)...);
        function.release();
    };
}

} // namespace velmor::script
