#pragma once
// The script folder and the switches of the Lua host. luaResDir is computed from the persistent
// data path when first read; development runs (velmor-shell --scripts DIR) set it explicitly.
//
// Main thread only.

#include <string>

namespace velmor {

class LuaConst {
public:
    static constexpr const char *osDir = "Android";

    // "{persistentDataPath}/Android/Pack/lua": downloaded scripts, one file per module.
    static const std::string &luaResDir();
    static void setLuaResDir(std::string folder);

    static bool openLuaSocket;
    static bool openLuaDebugger;
};

} // namespace velmor
