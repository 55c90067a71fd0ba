#pragma once
// The binding layer's Lua client component: owns the Lua state, binds the script interface,
// runs "Main.lua" and "Main", drives the beats through its LuaLooper and calls the scripts'
// "OnLevelWasLoaded" and "OnApplicationQuit".
//
// Creation (awake): record as current client, InitLoader, create the state, OpenLibs, empty the
// stack, Bind, OnLoadFinished (StartMain), subscribe to scene loads. An error in "Main.lua" or
// "Main" leaves awake as an exception, so the engine logs it and the later steps do not run.
// Destruction (onDestroy): unsubscribe, "OnApplicationQuit", release, dispose the state.
//
// Main thread only.

#include "bind/Bind.h"
#include "engine/Component.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

class LuaLooper;

class LuaClient : public engine::Component {
public:
    LuaClient();
    ~LuaClient() override;

    // The client that currently exists, or null.
    static LuaClient *Instance();

    bind::LuaState &luaState() { return *_state; }
    bool hasState() const { return _state && _state->isOpen(); }

    // Engine.Frame: functions called with the frame time once per frame until removed.
    int addFrameFunction(bind::LuaFunction fn);
    bool removeFrameFunction(int id);
    void stepFrameFunctions(double deltaTime);

    // The watch that every client's state is attached to, one after another (the shell's
    // watchdog holds it too, across restarts); without one each state has its own. States of
    // clients run with the JIT compiler off so that the watch can interrupt any script.
    static void useCallWatch(std::shared_ptr<bind::CallWatch> watch);

    // The error that stopped the start (Main.lua did not load or run, or Main() raised), with
    // its traceback; empty when the scripts started.
    const std::string &startError() const { return _startError; }

    // Search folders of the default file lookup, besides those the loader choice adds.
    static std::string defaultSearchPath();

protected:
    void awake() override;
    void onDestroy() override;

    // The overridable steps, in slot order.
    virtual void InitLoader();
    virtual void LoadLuaFiles();
    virtual void OpenLibs();
    virtual void CallMain();
    virtual void StartMain();
    virtual void Bind();
    virtual void OnLoadFinished();
    virtual void Destroy();

    // Chosen by InitLoader, installed when the state is created.
    std::shared_ptr<bind::ScriptLoader> _loader;
    std::vector<std::string> _extraSearchPaths;

private:
    std::unique_ptr<bind::LuaState> _state;
    LuaLooper *_looper = nullptr;
    bind::LuaFunction _levelLoaded;
    int _loadedSubscription = 0;
    std::map<int, bind::LuaFunction> _frameFunctions;
    int _nextFrameId = 1;
    bool _destroyed = false;
    std::string _startError;
};

} // namespace velmor
