#pragma once
// The Lua host: the binding layer's client with the shell's loader choice, native modules, pause
// and resume forwarding and module reload.
//
// Loader: in packaged mode (the application's buildApp when it adds the host) the pack-first
// PackLoader; otherwise the default file loader with LuaConst::luaResDir() among its search
// folders.
//
// Main thread only.

#include "lua/BuiltinScripts.h"
#include "lua/LuaClient.h"

#include <memory>
#include <string>

namespace velmor {

class ZebLuaClient : public LuaClient {
public:
    // Without built-in scripts given, the compiled-in ones serve.
    explicit ZebLuaClient(std::shared_ptr<const BuiltinScripts> builtin = nullptr,
                          bool packaged = false);

    static ZebLuaClient *Current();

    // Forgets a loaded module (package.loaded and package.preload) so the next require runs its
    // file again.
    void Reload(const std::string &moduleFileName);
    void OnApplicationPause1();
    void OnApplicationActive();

protected:
    void InitLoader() override;
    void OpenLibs() override;
    void OnLoadFinished() override;

private:
    static void callKept(const bind::LuaFunction &fn);

    std::shared_ptr<const BuiltinScripts> _builtin;
    bool _packaged;
    bind::LuaFunction _pause;
    bind::LuaFunction _active;
};

} // namespace velmor
