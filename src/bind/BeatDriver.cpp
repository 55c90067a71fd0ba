#include "bind/BeatDriver.h"

#include "bind/Error.h"
#include "bind/Stack.h"

namespace velmor::bind {
namespace {

LuaFunction beat(LuaState &state, const char *name) {
    lua_State *L = state.get();
    state.pushGlobal(name);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        throw LuaError(LuaState::format(LuaState::MISSING_TABLE, name));
    }
    // The table itself is what is called; held as a function reference.
    LuaFunction fn(L, -1);
    lua_pop(L, 1);
    return fn;
}

} // namespace

BeatDriver::BeatDriver(LuaState &state)
    : _state(state), _update(beat(state, UPDATE_BEAT)), _late(beat(state, LATE_UPDATE_BEAT)),
      _fixed(beat(state, FIXED_UPDATE_BEAT)) {}

void BeatDriver::update(double deltaTime, double unscaledDeltaTime) {
    if (!_state.isOpen())
        return;
    _update.call(deltaTime, unscaledDeltaTime);
    _state.collectReleased();
}

void BeatDriver::lateUpdate() {
    if (!_state.isOpen())
        return;
    _late.call();
    _state.stepCollector();
}

void BeatDriver::fixedUpdate(double fixedDeltaTime) {
    if (_state.isOpen())
        _fixed.call(fixedDeltaTime);
}

} // namespace velmor::bind
