#pragma once
// A Lua state with the binding layer installed: the standard libraries, the per-state core
// (bound members, released references, error reporting) and a replaceable script loader that
// `require` and doFile() go through.
//
// Main thread only. Closing the state (close() or the destructor) makes every LuaFunction and
// LuaTable taken from it read as not alive, so nothing can call into a closed state.

#include "bind/Lua.h"
#include "bind/Ref.h"
#include "bind/ScriptLoader.h"
#include "bind/StateCore.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmor::bind {

class LuaState {
public:
    static constexpr const char *MISSING_FUNCTION = "Lua function {0} not exists";
    static constexpr const char *MISSING_TABLE = "Lua table {0} not exists";

    // Calls into the state are watched by `watch`, which may serve one state after another (a
    // watchdog that outlives a restart); without one the state has a watch of its own.
    explicit LuaState(std::shared_ptr<CallWatch> watch = nullptr);
    ~LuaState();
    LuaState(const LuaState &) = delete;
    LuaState &operator=(const LuaState &) = delete;

    lua_State *get() const { return _L; }
    bool isOpen() const { return _L != nullptr; }
    StateCore &core() { return *_core; }
    void close();

    // The loader for doFile and `require`; the default is a FileLoader without search paths.
    void setLoader(std::shared_ptr<ScriptLoader> loader);
    ScriptLoader &loader() { return *_loader; }
    // The default file loader's search paths (a FileLoader installed by setLoader counts too).
    void addSearchPath(const std::string &folder);

    // Runs a script through the loader / a chunk of source; a load or run error throws LuaError
    // with Lua's message and traceback.
    void doFile(const std::string &name);
    void doString(std::string_view source, const std::string &chunkName = "=chunk");

    // The value at a global name (dots walk into tables: "velmor.loom"); a miss is reported
    // through the error reporter with MISSING_FUNCTION / MISSING_TABLE when `report` is set.
    LuaFunction getFunction(const std::string &name, bool report = true);
    LuaTable getTable(const std::string &name, bool report = true);
    // Pushes the value at a dotted global name (nil when absent).
    void pushGlobal(const std::string &name);

    // Native libraries: open (runs the entry function, which also sets package.loaded[name]),
    // preload (package.preload[name] = the entry function), and setLoaded (pops the value on
    // top of the stack into package.loaded[name]).
    void openLibrary(const char *name, lua_CFunction open);
    void preload(const char *name, lua_CFunction open);
    void setLoaded(const char *name);

    // The JIT compiler (on by default). Compiled code never reaches the hook that interrupts a
    // script (CallWatch), so a state that must stay interruptible runs interpreted.
    void setCompilerEnabled(bool enabled);

    // The built-in start-up script: defines UpdateBeat, LateUpdateBeat and FixedUpdateBeat when
    // the content has not defined them.
    void start();

    // The per-frame cleanup: frees the registry slots of released references.
    int collectReleased() { return _core->collectReleased(); }
    void stepCollector();

    static std::string format(const char *pattern, const std::string &arg);

private:
    void installSearcher();

    lua_State *_L = nullptr;
    std::shared_ptr<StateCore> _core;
    std::shared_ptr<ScriptLoader> _loader;
    std::shared_ptr<FileLoader> _files;
};

} // namespace velmor::bind
