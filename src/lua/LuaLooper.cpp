/*
 * Passes the engine's frame callbacks on to the beat driver, and does nothing while the client has
 * no Lua state.
 */
#include "lua/LuaLooper.h"

#include "engine/FrameLoop.h"
#include "engine/FrameTime.h"
#include "lua/LuaClient.h"

namespace velmor {

LuaLooper::LuaLooper(LuaClient &client) : _client(client), _driver(client.luaState()) {}

void LuaLooper::update() {
    if (!_client.hasState())
        return;
    const engine::FrameTime &t = time();
    _driver.update(t.deltaTime, t.unscaledDeltaTime);
    // Frame functions run after the update beat and get deltaTime only, not the unscaled one.
    _client.stepFrameFunctions(t.deltaTime);
}

void LuaLooper::lateUpdate() {
    if (_client.hasState())
        _driver.lateUpdate();
}

void LuaLooper::fixedUpdate() {
    if (_client.hasState())
        _driver.fixedUpdate(engine::FrameLoop::FIXED_TIME_STEP);
}

} // namespace velmor
