/*
 * Calls the scripts' beat tables from the frame loop. The constructor checks once that the tables
 * exist; afterwards each step fetches its table by name, checks it again and calls it in protected
 * mode, reporting a script error. The flags in each Beat keep a lasting fault from being reported
 * every frame, and once the state is closed a step does nothing.
 */
#include "bind/BeatDriver.h"

#include "bind/Error.h"

namespace velmor::bind {

BeatDriver::BeatDriver(LuaState &state) : _state(state) {
    lua_State *L = state.get();
    for (const char *name : {UPDATE_BEAT, LATE_UPDATE_BEAT, FIXED_UPDATE_BEAT}) {
        lua_getglobal(L, name);
        bool present = lua_istable(L, -1);
        lua_pop(L, 1);
        if (!present)
            throw LuaError(LuaState::format(LuaState::MISSING_TABLE, name));
    }
}

bool BeatDriver::step(Beat &beat, std::initializer_list<double> args) {
    lua_State *L = _state.get();
    int top = lua_gettop(L);
    // The traceback handler lands at top + 1, where lua_pcall looks for it. With top 0 and two
    // numbers: handler 1, beat 2, arguments 3 and 4.
    lua_rawgeti(L, LUA_REGISTRYINDEX, _state.core().tracebackRef());
    lua_getglobal(L, beat.name);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        if (!beat.reportedMissing)
            _state.core().reportError(LuaState::format(LuaState::MISSING_TABLE, beat.name));
        beat.reportedMissing = true;
        return false;
    }
    beat.reportedMissing = false;
    // A plain table (`UpdateBeat = {}`) would fail every frame with an empty traceback.
    bool callable = luaL_getmetafield(L, -1, "__call") != 0;
    // luaL_getmetafield pushes nothing when the field is absent, so only a hit leaves a value to
    // pop.
    if (callable)
        lua_pop(L, 1);
    if (!callable) {
        lua_settop(L, top);
        if (!beat.reportedUncallable)
            _state.core().reportError(LuaState::format(UNCALLABLE_TABLE, beat.name));
        beat.reportedUncallable = true;
        return false;
    }
    beat.reportedUncallable = false;
    for (double a : args)
        lua_pushnumber(L, a);
    CallWatch::Scope scope(&_state.core().watch());
    if (lua_pcall(L, static_cast<int>(args.size()), 0, top + 1) != 0) {
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object";
        _state.core().reportError(message);
        lua_settop(L, top);
        StateCore::afterError(L, message);
    }
    lua_settop(L, top);
    return true;
}

void BeatDriver::update(double deltaTime, double unscaledDeltaTime) {
    if (!_state.isOpen())
        return;
    step(_update, {deltaTime, unscaledDeltaTime});
    // Runs even when the beat was missing or failed, so released references do not pile up.
    _state.collectReleased();
}

void BeatDriver::lateUpdate() {
    if (!_state.isOpen())
        return;
    step(_late, {});
    _state.stepCollector();
}

void BeatDriver::fixedUpdate(double fixedDeltaTime) {
    if (_state.isOpen())
        step(_fixed, {fixedDeltaTime});
}

} // namespace velmor::bind
