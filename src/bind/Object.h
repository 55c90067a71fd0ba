#pragma once
// Object references: a C++ object seen by scripts is a userdata box holding its address and its
// bound type. A box either owns the object (created by a script constructor or handed out as a
// shared_ptr) or borrows it (engine objects owned elsewhere). A borrowed object that provides
// lifeToken() is tracked: once the token expires the box reads as a destroyed object (nil to
// members) instead of a dangling pointer.
//
// The same object pushed twice yields the same userdata while the first is alive (a weak cache
// per state), so scripts can use objects as table keys; __eq compares addresses besides.

#include "bind/Lua.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace velmor::bind {

// Describes a bound C++ type; the same for every Lua state. Set when the class is bound.
struct TypeInfo {
    std::string name;     // "LuaNetClient"
    std::string fullName; // "velmor.loom.LuaNetClient"
    const TypeInfo *base = nullptr;
    void *(*toBase)(void *) = nullptr;
};

template <class T> inline TypeInfo typeInfoOf{};
template <class T> TypeInfo &typeOf() {
    return typeInfoOf<T>;
}

struct ObjectBox {
    static constexpr std::uint32_t MAGIC = 0x56424f58; // "VBOX"

    std::uint32_t magic = MAGIC;
    void *ptr = nullptr;
    const TypeInfo *type = nullptr;
    std::shared_ptr<void> owner;
    std::weak_ptr<void> life;
    bool tracked = false;

    // The object's address, or null once a tracked object has been destroyed.
    void *live() const { return tracked && life.expired() ? nullptr : ptr; }
};

// Types whose objects can tell scripts that they are gone.
template <class T>
concept HasLifeToken = requires(const T &t) {
    { t.lifeToken() } -> std::convertible_to<std::weak_ptr<void>>;
};

// A member an object can carry to provide lifeToken(); copies get a token of their own.
class LifeToken {
public:
    LifeToken() = default;
    LifeToken(const LifeToken &) {}
    LifeToken &operator=(const LifeToken &) { return *this; }
    std::weak_ptr<void> weak() const { return _token; }

private:
    std::shared_ptr<int> _token = std::make_shared<int>(0);
};

// The box at idx, or null when the value is not one of ours. Inline: every bound member call
// goes through it.
inline ObjectBox *toBox(lua_State *L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(ObjectBox))
        return nullptr;
    auto *box = static_cast<ObjectBox *>(lua_touserdata(L, idx));
    return box->magic == ObjectBox::MAGIC ? box : nullptr;
}

// "the Engine.AudioSource was destroyed": what scripts are told about an object that is gone.
std::string destroyedMessage(const TypeInfo &type);

void *castBoxSlow(const ObjectBox &box, const TypeInfo &want, bool *dead);

// The object's address as `want`, walking the base chain; null when the box holds another type
// or a destroyed object. `dead` is set when the box is of the type but the object is gone.
inline void *castBox(const ObjectBox &box, const TypeInfo &want, bool *dead = nullptr) {
    if (box.type == &want && !box.tracked)
        return box.ptr;
    return castBoxSlow(box, want, dead);
}

void pushBox(lua_State *L, void *ptr, const TypeInfo &type, std::shared_ptr<void> owner,
             std::weak_ptr<void> life, bool tracked);

// Whether the class has been bound in this state (its metatable exists).
bool isBound(lua_State *L, const TypeInfo &type);
// Pushes the metatable of the instances of `type` in this state (creates an empty one first).
void pushInstanceMetatable(lua_State *L, const TypeInfo &type);

template <class T> void pushBorrowed(lua_State *L, T *object) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    using U = std::remove_cv_t<T>;
    void *ptr = const_cast<U *>(object);
    if constexpr (HasLifeToken<U>)
        pushBox(L, ptr, typeOf<U>(), nullptr, object->lifeToken(), true);
    else
        pushBox(L, ptr, typeOf<U>(), nullptr, {}, false);
}

template <class T> void pushOwned(lua_State *L, std::shared_ptr<T> object) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    using U = std::remove_cv_t<T>;
    void *ptr = const_cast<U *>(object.get());
    pushBox(L, ptr, typeOf<U>(), std::move(object), {}, false);
}

} // namespace velmor::bind
