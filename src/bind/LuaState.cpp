/*
 * Owns one Lua state from creation to close and gives C++ its ways in: running scripts, finding
 * globals by dotted path and adding native libraries. Script text is compiled first and then run
 * in a protected call, so both compile and runtime failures reach the C++ caller as LuaError. The
 * script-side require reads through the same loader as doFile, so both follow the loader set last.
 * The core supplies the call watch and reports missing names, and it has to be gone before the Lua
 * state closes.
 */
#include "bind/LuaState.h"

#include "bind/Callable.h"
#include "bind/Error.h"
#include "bind/Function.h"
#include "bind/StackGuard.h"

#include <stdexcept>

namespace velmor::bind {
namespace {

// Runs the chunk on top of the stack protected; throws LuaError with message and traceback.
void runChunk(lua_State *L, CallWatch &watch) {
    int base = lua_gettop(L);
    // The chunk is still on the stack here, so it is dropped before throwing to leave the caller's
    // stack as it was before loading.
    if (watch.depth() >= CallWatch::MAX_DEPTH) {
        lua_settop(L, base - 1);
        throw LuaError(CallWatch::STACK_OVERFLOW);
    }
    // The handler must sit below the function it guards: with the chunk at 3, the insert puts the
    // handler at 3 and the chunk at 4. Cutting the stack to base - 1 then removes handler and
    // error value together.
    lua_pushcfunction(L, StateCore::traceback);
    lua_insert(L, base);
    std::string message;
    {
        CallWatch::Scope scope(&watch);
        if (lua_pcall(L, 0, 0, base) == 0) {
            lua_settop(L, base - 1);
            return;
        }
        // Copied before the stack is cut, since Lua owns the string and may collect it once it is
        // popped. An error value that is neither string nor number has no text, hence the
        // fallback.
        message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_settop(L, base - 1);
        StateCore::afterError(L, message);
    }
    throw LuaError(message);
}

// Calling a beat walks a snapshot, so an entry added during the call first runs on the next one,
// while the removed flag skips an entry taken out before its turn. Beats that already exist as
// globals are kept, so running the script again loses no entries.
const char *STARTUP_SCRIPT = R"(
local unpack = unpack or table.unpack
local function newBeat(name)
    local entries = {}
    local beat = { name = name }
    function beat:Add(fn, obj)
        local entry = { fn = fn, obj = obj }
        entries[#entries + 1] = entry
        return entry
    end
    function beat:Remove(entry)
        for i = #entries, 1, -1 do
            if entries[i] == entry then
                table.remove(entries, i)
                entry.removed = true
                return true
            end
        end
        return false
    end
    function beat:Count() return #entries end
    return setmetatable(beat, { __call = function(self, ...)
        local snapshot = { unpack(entries) }
        for i = 1, #snapshot do
            local e = snapshot[i]
            if not e.removed then
                if e.obj ~= nil then e.fn(e.obj, ...) else e.fn(...) end
            end
        end
    end })
end
UpdateBeat = UpdateBeat or newBeat("Update")
LateUpdateBeat = LateUpdateBeat or newBeat("LateUpdate")
FixedUpdateBeat = FixedUpdateBeat or newBeat("FixedUpdate")
)";

} // namespace

std::string LuaState::format(const char *pattern, const std::string &arg) {
    std::string out = pattern;
    auto at = out.find("{0}");
    if (at != std::string::npos)
        out.replace(at, 3, arg);
    return out;
}

LuaState::LuaState(std::shared_ptr<CallWatch> watch) {
    _L = luaL_newstate();
    if (!_L)
        throw std::runtime_error("cannot create a Lua state");
    luaL_openlibs(_L);
    _core = std::make_shared<StateCore>(_L, std::move(watch));
    _core->install();
    _files = std::make_shared<FileLoader>();
    _loader = _files;
    installSearcher();
}

LuaState::~LuaState() {
    close();
}

// A second call, such as the destructor's after an explicit close, returns at once because _L is
// cleared first.
void LuaState::close() {
    if (!_L)
        return;
    lua_State *L = _L;
    _L = nullptr;
    // The core goes before the state: every reference reads as not alive from here on, so no
    // destructor run by lua_close (an owned object's, holding a script function) can call into
    // a half-closed state.
    _core->uninstall();
    _core.reset();
    lua_close(L);
}

// addSearchPath goes to the last FileLoader set, even while another kind of loader reads the
// scripts.
void LuaState::setLoader(std::shared_ptr<ScriptLoader> loader) {
    _loader = std::move(loader);
    if (auto files = std::dynamic_pointer_cast<FileLoader>(_loader))
        _files = files;
}

void LuaState::addSearchPath(const std::string &folder) {
    _files->addSearchPath(folder);
}

void LuaState::installSearcher() {
    StackGuard guard(_L);
    lua_getglobal(_L, "package");
    lua_getfield(_L, -1, "loaders");
    // Our searcher takes the place of Lua's own file searcher (slot 2); preload stays first and
    // the C searchers after.
    pushCallable(_L, std::make_unique<RawCallable>("require", [this](lua_State *L) -> int {
                     // Dots become slashes, so require("ui.main") asks the loader for "ui/main".
                     // _loader is looked up on each call through this, so a later setLoader takes
                     // effect, and the LuaState must keep its address while scripts can run.
                     std::string module = luaL_checkstring(L, 1);
                     std::string name = module;
                     for (auto &ch : name)
                         if (ch == '.')
                             ch = '/';
                     auto script = _loader->read(name);
                     if (!script) {
                         // A returned string means "not found here": require goes on to the next
                         // searcher and adds the text to its final error. A compile error throws
                         // instead, which ends the search.
                         std::string tried = _loader->searched(name);
                         lua_pushlstring(L, tried.data(), tried.size());
                         return 1;
                     }
                     if (luaL_loadbuffer(L, script->bytes.data(), script->bytes.size(),
                                         script->chunkName.c_str()) != 0)
                         throw ScriptError("error loading module '" + module + "':\n\t" +
                                           lua_tostring(L, -1));
                     return 1;
                 }));
    lua_rawseti(_L, -2, 2);
    lua_pop(_L, 2);
}

// The name goes to the loader unchanged; dots are not turned into slashes as in require.
void LuaState::doFile(const std::string &name) {
    auto script = _loader->read(name);
    if (!script)
        throw LuaError("cannot open " + name + _loader->searched(name));
    if (luaL_loadbuffer(_L, script->bytes.data(), script->bytes.size(),
                        script->chunkName.c_str()) != 0) {
        std::string message = lua_tostring(_L, -1);
        lua_pop(_L, 1);
        throw LuaError(message);
    }
    runChunk(_L, _core->watch());
}

void LuaState::doString(std::string_view source, const std::string &chunkName) {
    if (luaL_loadbuffer(_L, source.data(), source.size(), chunkName.c_str()) != 0) {
        std::string message = lua_tostring(_L, -1);
        lua_pop(_L, 1);
        throw LuaError(message);
    }
    runChunk(_L, _core->watch());
}

// Leaves exactly one value on the stack, as each parent is removed once its field is pushed. For
// "a.b" it reads "a" from the globals, then "b" from that; if "a" is not a table the result is
// nil.
void LuaState::pushGlobal(const std::string &name) {
    lua_pushvalue(_L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string part = name.substr(start, dot == std::string::npos ? dot : dot - start);
        if (!lua_istable(_L, -1)) {
            lua_pop(_L, 1);
            lua_pushnil(_L);
            return;
        }
        lua_getfield(_L, -1, part.c_str());
        lua_remove(_L, -2);
        if (dot == std::string::npos)
            return;
        start = dot + 1;
    }
}

// Only real functions count: a callable table such as UpdateBeat gives an empty LuaFunction.
LuaFunction LuaState::getFunction(const std::string &name, bool report) {
    pushGlobal(name);
    LuaFunction fn;
    if (lua_isfunction(_L, -1))
        fn = LuaFunction(_L, -1);
    else if (report)
        _core->reportError(format(MISSING_FUNCTION, name));
    lua_pop(_L, 1);
    return fn;
}

LuaTable LuaState::getTable(const std::string &name, bool report) {
    pushGlobal(name);
    LuaTable table;
    if (lua_istable(_L, -1))
        table = LuaTable(_L, -1);
    else if (report)
        _core->reportError(format(MISSING_TABLE, name));
    lua_pop(_L, 1);
    return table;
}

void LuaState::openLibrary(const char *name, lua_CFunction open) {
    StackGuard guard(_L);
    lua_pushcfunction(_L, open);
    lua_pushstring(_L, name);
    if (lua_pcall(_L, 1, 1, 0) != 0) {
        std::string message = lua_tostring(_L, -1) ? lua_tostring(_L, -1) : "error";
        lua_pop(_L, 1);
        throw LuaError(message);
    }
    // A nil result leaves package.loaded as the open function left it.
    if (!lua_isnil(_L, -1))
        setLoaded(name);
    else
        lua_pop(_L, 1);
}

// The open function is only stored here; it runs at the first require of that name.
void LuaState::preload(const char *name, lua_CFunction open) {
    StackGuard guard(_L);
    lua_getglobal(_L, "package");
    lua_getfield(_L, -1, "preload");
    lua_pushcfunction(_L, open);
    lua_setfield(_L, -2, name);
    lua_pop(_L, 2);
}

// Expects the module value on top of the stack and consumes it: the final pop removes loaded,
// package and that value.
void LuaState::setLoaded(const char *name) {
    lua_getglobal(_L, "package");
    lua_getfield(_L, -1, "loaded");
    lua_pushvalue(_L, -3);
    lua_setfield(_L, -2, name);
    lua_pop(_L, 3);
}

void LuaState::setCompilerEnabled(bool enabled) {
    luaJIT_setmode(_L, 0, LUAJIT_MODE_ENGINE | (enabled ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
}

// The constructor does not call this, so it must run before scripts use the beats.
void LuaState::start() {
    doString(STARTUP_SCRIPT, "=startup");
}

void LuaState::stepCollector() {
    lua_gc(_L, LUA_GCSTEP, 0);
}

} // namespace velmor::bind
