/*
 * Carries a Lua state through the life of an engine component. awake sets the state up and reaches
 * the scripts through OnLoadFinished, StartMain and CallMain, which subclasses can override.
 * Functions registered for each frame are kept by id and run by stepFrameFunctions. onDestroy and
 * the destructor share Destroy, which does its work once.
 */
#include "lua/LuaClient.h"

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "lua/LuaConst.h"
#include "lua/LuaLooper.h"
#include "lua/NativeModules.h"
#include "lua/ScriptInterface.h"

namespace velmor {
namespace {
LuaClient *current = nullptr;
std::shared_ptr<bind::CallWatch> sharedWatch;
} // namespace

// A state takes the watch when awake creates it, so this must be called before the client awakes;
// a running state keeps the one it has.
void LuaClient::useCallWatch(std::shared_ptr<bind::CallWatch> watch) {
    sharedWatch = std::move(watch);
}

LuaClient::LuaClient() = default;

LuaClient::~LuaClient() {
    // onDestroy has run in every engine path; this only guards a client freed without its scene,
    // whose scene must not be touched then.
    if (!_destroyed) {
        // With these two cleared, Destroy touches neither the scene nor the looper. Called from a
        // destructor, it is this class's Destroy that runs, not a subclass's override.
        _loadedSubscription = 0;
        _looper = nullptr;
        Destroy();
    }
}

LuaClient *LuaClient::Instance() {
    return current;
}

std::string LuaClient::defaultSearchPath() {
    return engine::Paths::dataPath() + "/Lua";
}

void LuaClient::awake() {
    current = this;
    // An override may set _loader and _extraSearchPaths here, as both are read just below. A null
    // loader falls back to the plain file loader.
    InitLoader();
    _state = std::make_unique<bind::LuaState>(sharedWatch);
    _state->setCompilerEnabled(false);
    _state->core().setErrorReporter([](const std::string &m) { engine::Debug::LogError(m); });
    _state->setLoader(_loader ? _loader : std::make_shared<bind::FileLoader>());
    for (auto &p : _extraSearchPaths)
        _state->addSearchPath(p);
    _state->addSearchPath(defaultSearchPath());
    OpenLibs();
    // Bind starts with an empty stack, whatever opening the libraries left on it.
    lua_settop(_state->get(), 0);
    Bind();
    try {
        OnLoadFinished();
    } catch (const std::exception &e) {
        // Still raised out of the creation steps; kept so a development run can stop on it.
        _startError = e.what();
        throw;
    }
    _loadedSubscription = gameObject().scene().subscribeLoaded([this](int index) {
        // The handle is not alive if StartMain obtained no function or Destroy has released it.
        if (_levelLoaded.isAlive())
            _levelLoaded.call(index);
    });
}

void LuaClient::onDestroy() {
    Destroy();
}

void LuaClient::InitLoader() {
    _loader = std::make_shared<bind::FileLoader>();
}

void LuaClient::LoadLuaFiles() {
    OnLoadFinished();
}

void LuaClient::OpenLibs() {
    bind::LuaState &s = *_state;
    s.openLibrary("pb", luaopen_pb);
    s.openLibrary("struct", luaopen_struct);
    s.openLibrary("lpeg", luaopen_lpeg);
    if (LuaConst::openLuaSocket) {
        s.preload("socket.core", luaopen_socket_core);
        s.preload("mime.core", luaopen_mime_core);
    }
}

void LuaClient::Bind() {
    if (ScriptInterface::BindFunction bind = ScriptInterface::current())
        bind(_state->get());
}

void LuaClient::StartMain() {
    _state->start();
    _looper = &gameObject().addComponent<LuaLooper>(*this);
    _state->doFile("Main.lua");
    // Fetched after Main.lua has run, because running that file is what can define it; CallMain
    // looks up "Main" late for the same reason.
    _levelLoaded = _state->getFunction("OnLevelWasLoaded", false);
    CallMain();
}

void LuaClient::CallMain() {
    bind::LuaFunction main = _state->getFunction("Main");
    if (main.isAlive()) {
        // An error in Main is raised out of the creation steps, like one in Main.lua.
        try {
            main.invoke();
        } catch (...) {
            main.release();
            throw;
        }
    }
    main.release();
}

void LuaClient::OnLoadFinished() {
    StartMain();
}

void LuaClient::Destroy() {
    if (_destroyed)
        return;
    // Set before any script runs, so a Destroy triggered from "OnApplicationQuit" returns at once.
    _destroyed = true;
    if (_loadedSubscription) {
        gameObject().scene().unsubscribeLoaded(_loadedSubscription);
        _loadedSubscription = 0;
    }
    // There may be no open state, for instance when creation failed early. The quit function runs
    // first, while the frame functions and looper still exist.
    if (hasState()) {
        bind::LuaFunction quit = _state->getFunction("OnApplicationQuit");
        quit.call();
        quit.release();
    }
    // These handles refer to functions inside the state, so they are let go before it is closed.
    _levelLoaded.release();
    _frameFunctions.clear();
    if (_looper) {
        _looper->destroy();
        _looper = nullptr;
    }
    if (_state)
        _state->close();
    // A newer client may have taken the place already, and its entry must stay.
    if (current == this)
        current = nullptr;
}

int LuaClient::addFrameFunction(bind::LuaFunction fn) {
    // Ids start at 1 and are not reused after a removal, so an old id cannot remove a later
    // function.
    int id = _nextFrameId++;
    _frameFunctions.emplace(id, std::move(fn));
    return id;
}

bool LuaClient::removeFrameFunction(int id) {
    return _frameFunctions.erase(id) != 0;
}

void LuaClient::stepFrameFunctions(double deltaTime) {
    // A function may add or remove others (or itself) while it runs: step over a copy of the ids.
    std::vector<int> ids;
    for (auto &[id, fn] : _frameFunctions)
        ids.push_back(id);
    // With ids 1, 2 and 3, if function 1 removes 2 and adds 4, then 2 is skipped, 3 still runs and
    // 4 waits for the next step.
    for (int id : ids) {
        auto it = _frameFunctions.find(id);
        if (it == _frameFunctions.end())
            continue;
        // The local copy keeps the handle valid when the function removes its own map entry during
        // the call.
        bind::LuaFunction fn = it->second;
        fn.call(deltaTime);
    }
}

} // namespace velmor
