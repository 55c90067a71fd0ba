/*
 * Holds process-wide settings of the Lua host; the script folder is worked out once and then kept
 * until setLuaResDir replaces it.
 */
#include "lua/LuaConst.h"

#include "engine/Paths.h"

#include <optional>

namespace velmor {
namespace {
std::optional<std::string> &resDir() {
    // No value means not decided yet; an empty string counts as set.
    static std::optional<std::string> dir;
    return dir;
}
} // namespace

bool LuaConst::openLuaSocket = false;
bool LuaConst::openLuaDebugger = false;

const std::string &LuaConst::luaResDir() {
    auto &dir = resDir();
    if (!dir)
        dir = engine::Paths::persistentDataPath() + "/" + osDir + "/Pack/lua";
    return *dir;
}

void LuaConst::setLuaResDir(std::string folder) {
    resDir() = std::move(folder);
}

} // namespace velmor
