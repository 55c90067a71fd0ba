/*
 * Holds the one bind function pointer of the process, null until something is installed.
 */
#include "lua/ScriptInterface.h"

namespace velmor {
namespace {
ScriptInterface::BindFunction installed = nullptr;
}

ScriptInterface::BindFunction ScriptInterface::current() {
    return installed;
}

void ScriptInterface::install(BindFunction bind) {
    installed = bind;
}

} // namespace velmor
