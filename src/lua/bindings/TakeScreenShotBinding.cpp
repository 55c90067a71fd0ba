/*
 * Lets Lua ask for a screenshot: scriptCallback wraps the script's function as a callback without
 * arguments for TakeScreenShot::Take.
 */
#include "lua/bindings/Binding.h"
#include "lua/bindings/ScriptCallback.h"

#include "social/TakeScreenShot.h"

using namespace velmor;
using velmor::lua::bindings::scriptCallback;

VELMOR_BINDING(TakeScreenShot) {
    bind::Class<TakeScreenShot>(L, "", "TakeScreenShot")
        .func("Take", [](bind::LuaFunction callback) {
            TakeScreenShot::Take(scriptCallback<>(std::move(callback)));
        });
}
