/*
 * Gives scripts the table TakeScreenShot, whose Take passes a script function on as a one-shot
 * callback without arguments.
 */
#include "script/Binding.h"
#include "script/ScriptCallback.h"

#include "social/TakeScreenShot.h"

using namespace velmor;
using velmor::script::scriptCallback;

VELMOR_BINDING(TakeScreenShot) {
    bind::Class<TakeScreenShot>(L, "", "TakeScreenShot")
        .func("Take", [](bind::LuaFunction callback) {
            TakeScreenShot::Take(scriptCallback<>(std::move(callback)));
        });
}
