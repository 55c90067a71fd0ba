/*
 * Sets up a Lua client for the game's scripts: it chooses the script loader, opens further native
 * modules, and keeps two script functions to call on pause and activation. These are fetched in
 * OnLoadFinished, after the base class has done its part.
 */
#include "lua/ZebLuaClient.h"

#include "bind/StackGuard.h"
#include "lua/LuaConst.h"
#include "lua/NativeModules.h"
#include "lua/PackLoader.h"

namespace velmor {

ZebLuaClient::ZebLuaClient(std::shared_ptr<const BuiltinScripts> builtin, bool packaged)
    : _builtin(builtin ? std::move(builtin) : std::make_shared<BuiltinScripts>()),
      _packaged(packaged) {}

ZebLuaClient *ZebLuaClient::Current() {
    // Gives null when the current instance is null or another kind of client.
    return dynamic_cast<ZebLuaClient *>(Instance());
}

void ZebLuaClient::InitLoader() {
    if (_packaged) {
        _loader = std::make_shared<PackLoader>(LuaConst::luaResDir(), _builtin);
    } else {
        _loader = std::make_shared<bind::FileLoader>();
        // Outside packaged mode the script folder is just one more search path for the plain file
        // loader.
        _extraSearchPaths.push_back(LuaConst::luaResDir());
    }
}

namespace {
// Runs a module's entry function and stores what it returns as package.loaded[name].
void openInto(bind::LuaState &state, const char *name, lua_CFunction open) {
    lua_State *L = state.get();
    lua_pushcfunction(L, open);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        // The text is copied before the pop, since Lua may collect its string afterwards.
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        throw bind::LuaError("cannot open " + std::string(name) + ": " + message);
    }
    state.setLoaded(name);
}
} // namespace

void ZebLuaClient::OpenLibs() {
    // Set first, so that the switch is already on while LuaClient::OpenLibs runs.
    LuaConst::openLuaSocket = true;
    LuaClient::OpenLibs();
    bind::LuaState &s = luaState();
    s.preload("mime.core", luaopen_mime_core);
    openInto(s, "cjson", luaopen_cjson);
    openInto(s, "cjson.safe", luaopen_cjson_safe);
}

void ZebLuaClient::OnLoadFinished() {
    LuaClient::OnLoadFinished();
    _pause = luaState().getFunction("OnApplicationPause");
    _active = luaState().getFunction("OnApplicationActive");
}

void ZebLuaClient::callKept(const bind::LuaFunction &fn) {
    if (!fn.isAlive())
        return;
    if (fn.beginPCall())
        fn.pcall(0);
    // endPCall runs whether or not beginPCall succeeded.
    fn.endPCall();
}

void ZebLuaClient::OnApplicationPause1() {
    callKept(_pause);
}

void ZebLuaClient::OnApplicationActive() {
    callKept(_active);
}

// Forgets a module without running it: once both entries are nil, the next require searches and
// loads it again. References that scripts already hold still point to the old module.
void ZebLuaClient::Reload(const std::string &moduleFileName) {
    if (!hasState())
        return;
    lua_State *L = luaState().get();
    bind::StackGuard guard(L);
    for (const char *field : {"loaded", "preload"}) {
        lua_getglobal(L, "package");
        lua_getfield(L, -1, field);
        lua_getfield(L, -1, moduleFileName.c_str());
        if (!lua_isnil(L, -1)) {
            lua_pushnil(L);
            // The stack is package, field table, old value, nil, so -3 is the field table.
            lua_setfield(L, -3, moduleFileName.c_str());
        }
        lua_pop(L, 3);
    }
}

} // namespace velmor
