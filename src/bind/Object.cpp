/*
 * Turns C++ addresses into Lua userdata and back into typed pointers. pushBox first looks the
 * address up in a weak per-state cache; failing that it builds a box and gives it the metatable
 * that the registry holds under the address of its TypeInfo, the entry isBound looks for. On the
 * way back, castBoxSlow climbs from the box's own type towards the wanted one.
 */
#include "bind/Object.h"

#include "bind/Callable.h"

#include <cstdio>
#include <new>

namespace velmor::bind {
namespace {

char CACHE_KEY;

// Lua frees just the raw memory, so the destructor has to run here to give up the box's share of
// its owner. With magic at 0, toBox rejects the box from then on.
int boxGc(lua_State *L) {
    if (ObjectBox *box = toBox(L, 1)) {
        box->~ObjectBox();
        box->magic = 0;
    }
    return 0;
}

// Boxes of two destroyed objects do not compare equal: live() is null for both.
int boxEq(lua_State *L) {
    ObjectBox *a = toBox(L, 1);
    ObjectBox *b = toBox(L, 2);
    lua_pushboolean(L, a && b && a->live() && a->live() == b->live());
    return 1;
}

int boxToString(lua_State *L) {
    ObjectBox *box = toBox(L, 1);
    if (!box) {
        lua_pushstring(L, "object");
        return 1;
    }
    const std::string &name = box->type->fullName.empty() ? box->type->name : box->type->fullName;
    if (void *p = box->live())
        lua_pushfstring(L, "%s: %p", name.c_str(), p);
    else
        lua_pushfstring(L, "%s: null", name.c_str());
    return 1;
}

// The shared metamethods: Lua 5.1 only runs __eq when both sides carry the very same function,
// so every class metatable gets the same closures, kept in the registry.
void pushShared(lua_State *L, const char *key, lua_CFunction fn) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, fn);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
}

void pushCache(lua_State *L) {
    lua_pushlightuserdata(L, &CACHE_KEY);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    // Weak values: the cache alone does not keep a box from being collected.
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, &CACHE_KEY);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace

std::string destroyedMessage(const TypeInfo &type) {
    return "the " + (type.fullName.empty() ? type.name : type.fullName) + " was destroyed";
}

// Each toBase step may shift the address, so p, not box.ptr, is the result for a base type. The
// live check waits until the type has matched, which is why `dead` means "right type, object gone"
// and stays untouched on a type mismatch.
void *castBoxSlow(const ObjectBox &box, const TypeInfo &want, bool *dead) {
    void *p = box.ptr;
    for (const TypeInfo *t = box.type; t; t = t->base) {
        if (t == &want) {
            if (!box.live()) {
                if (dead)
                    *dead = true;
                return nullptr;
            }
            return p;
        }
        if (!t->toBase)
            break;
        p = t->toBase(p);
    }
    return nullptr;
}

bool isBound(lua_State *L, const TypeInfo &type) {
    lua_pushlightuserdata(L, const_cast<TypeInfo *>(&type));
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool bound = lua_istable(L, -1);
    lua_pop(L, 1);
    return bound;
}

void pushInstanceMetatable(lua_State *L, const TypeInfo &type) {
    lua_pushlightuserdata(L, const_cast<TypeInfo *>(&type));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    pushShared(L, "velmor.bind.gc", boxGc);
    lua_setfield(L, -2, "__gc");
    pushShared(L, "velmor.bind.eq", boxEq);
    lua_setfield(L, -2, "__eq");
    pushShared(L, "velmor.bind.tostring", boxToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushlightuserdata(L, const_cast<TypeInfo *>(&type));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void pushBox(lua_State *L, void *ptr, const TypeInfo &type, std::shared_ptr<void> owner,
             std::weak_ptr<void> life, bool tracked) {
    luaL_checkstack(L, 4, "pushing an object");
    pushCache(L);
    lua_pushlightuserdata(L, ptr);
    lua_rawget(L, -2);
    if (ObjectBox *cached = toBox(L, -1)) {
        // Reuse only a live box of the very same type; an address reused by a new object of
        // another type (or of a destroyed one) gets a box of its own.
        if (cached->type == &type && cached->live() == ptr) {
            // A box that began as borrowed starts to own its object when the same object is later
            // pushed with an owner.
            if (owner && !cached->owner)
                cached->owner = std::move(owner);
            lua_remove(L, -2);
            return;
        }
    }
    lua_pop(L, 1);
    void *mem = lua_newuserdata(L, sizeof(ObjectBox));
    auto *box = new (mem) ObjectBox;
    box->ptr = ptr;
    box->type = &type;
    box->owner = std::move(owner);
    box->life = std::move(life);
    box->tracked = tracked;
    // The box is fully built before it gets its metatable, so __gc cannot meet raw memory.
    pushInstanceMetatable(L, type);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, ptr);
    lua_pushvalue(L, -2);
    // Index -4 is the cache, under the box, the key and the value. A stale box at this address
    // loses its entry here.
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

} // namespace velmor::bind
