/*
 * Keeps Lua values reachable from C++ through registry slots and runs functions under a traceback
 * handler. Copies of a reference share one Slot, so a release through one is seen by the others. A
 * manual call goes beginPCall, pcall, endPCall on the same LuaFunction object, because _top
 * carries the stack height between them.
 */
#include "bind/Ref.h"

#include "bind/StateCore.h"

namespace velmor::bind {

LuaRef::LuaRef(lua_State *L, int idx) {
    if (lua_isnoneornil(L, idx))
        return;
    StateCore *core = StateCore::of(L);
    if (!core)
        return;
    // luaL_ref pops what it stores, so it gets a copy and the caller's stack stays as it was.
    lua_pushvalue(L, idx);
    auto slot = std::make_shared<Slot>();
    slot->core = core->weak_from_this();
    slot->L = core->mainState();
    slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    slot->traceback = core->tracebackRef();
    slot->callThread = core->callThread();
    slot->watch = &core->watch();
    _slot = std::move(slot);
}

LuaRef::Slot::~Slot() {
    release();
}

// A second release finds ref at LUA_NOREF and does nothing. Once the core is gone there is no slot
// to hand back.
void LuaRef::Slot::release() {
    if (ref <= 0)
        return;
    if (auto c = core.lock())
        c->releaseLater(ref);
    ref = LUA_NOREF;
}

bool LuaRef::isAlive() const {
    return _slot && _slot->ref > 0 && !_slot->core.expired();
}

int LuaRef::ref() const {
    return isAlive() ? _slot->ref : LUA_NOREF;
}

void LuaRef::release() {
    if (_slot)
        _slot->release();
}

lua_State *LuaRef::state() const {
    return isAlive() ? _slot->L : nullptr;
}

// When not alive it pushes nothing and returns null, so callers must test the result before they
// pop.
lua_State *LuaRef::push() const {
    lua_State *L = state();
    if (L)
        lua_rawgeti(L, LUA_REGISTRYINDEX, _slot->ref);
    return L;
}

int LuaTable::typeOf(const std::string &key) const {
    lua_State *L = push();
    if (!L)
        return LUA_TNIL;
    lua_getfield(L, -1, key.c_str());
    int type = lua_type(L, -1);
    lua_pop(L, 2);
    return type;
}

bool LuaFunction::beginPCall() const {
    lua_State *L = state();
    if (!L)
        return false;
    // With a height of 3, the handler lands at 4, which pcall passes as _top + 1, and the function
    // at 5.
    _top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, _slot->traceback);
    push();
    return true;
}

bool LuaFunction::pcall(int nargs) const {
    lua_State *L = state();
    if (!L)
        return false;
    CallWatch::Scope scope(_slot->watch);
    if (lua_pcall(L, nargs, 1, _top + 1) != 0) {
        reportFailure(L);
        lua_pushnil(L);
        return false;
    }
    return true;
}

void LuaFunction::reportFailure(lua_State *L) {
    std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object";
    lua_pop(L, 1);
    if (StateCore *core = StateCore::of(L))
        core->reportError(message);
    StateCore::afterError(L, message);
}

void LuaFunction::endPCall() const {
    lua_State *L = state();
    if (L && _top >= 0)
        lua_settop(L, _top);
    _top = -1;
}

} // namespace velmor::bind
