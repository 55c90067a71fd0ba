#pragma once
// Conversions between C++ values and the Lua stack, one Traits<T> per kind:
//   is(L, i)   whether the value at i is of the kind (used to pick among overloads);
//   get(L, i)  the value, when is() holds;
//   push(L, v) pushes v.
// Kinds: bool; integers (a Lua number, fraction dropped); floating point; std::string (a string
// or a number); std::optional<T> (nil or T); LuaFunction (a function or nil); LuaTable;
// std::vector<T> (an array table); bound classes as T* (an object or nil), T& (an object),
// std::shared_ptr<T>, and by value (a copy the script owns).

#include "bind/Error.h"
#include "bind/Lua.h"
#include "bind/Object.h"
#include "bind/Ref.h"
#include "bind/StateCore.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace velmor::bind {

// Bound classes: every class type without a Traits specialisation of its own.
template <class T, class = void> struct Traits {
    static_assert(std::is_class_v<T>, "no conversion for this type");
    static_assert(!std::is_same_v<T, void>);
    static constexpr const char *kind = "object";
    static bool is(lua_State *L, int i) {
        ObjectBox *box = toBox(L, i);
        return box && castBox(*box, typeOf<T>());
    }
    static T get(lua_State *L, int i) {
        return *static_cast<T *>(castBox(*toBox(L, i), typeOf<T>()));
    }
    static void push(lua_State *L, const T &v) { pushOwned(L, std::make_shared<T>(v)); }
    static void push(lua_State *L, T &&v) { pushOwned(L, std::make_shared<T>(std::move(v))); }
};

template <> struct Traits<bool> {
    static constexpr const char *kind = "boolean";
    static bool is(lua_State *L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool get(lua_State *L, int i) { return lua_toboolean(L, i) != 0; }
    static void push(lua_State *L, bool v) { lua_pushboolean(L, v); }
};

// A Lua number as an integer of type T: the fraction is dropped, out-of-range values wrap the way
// a 64-bit conversion followed by narrowing does, NaN reads as 0.
template <class T> T toInteger(double d) {
    if (std::isnan(d))
        return 0;
    constexpr double lo = -9223372036854775808.0, hi = 9223372036854775807.0;
    auto wide = d <= lo   ? std::numeric_limits<std::int64_t>::min()
                : d >= hi ? std::numeric_limits<std::int64_t>::max()
                          : static_cast<std::int64_t>(d);
    return static_cast<T>(wide);
}

template <class T>
struct Traits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr const char *kind = "number";
    static bool is(lua_State *L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State *L, int i) { return toInteger<T>(lua_tonumber(L, i)); }
    static void push(lua_State *L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

template <class T> struct Traits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr const char *kind = "number";
    static bool is(lua_State *L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State *L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
    static void push(lua_State *L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

// Enumerations travel as their numbers.
template <class T> struct Traits<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr const char *kind = "number";
    static bool is(lua_State *L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State *L, int i) {
        return static_cast<T>(toInteger<std::underlying_type_t<T>>(lua_tonumber(L, i)));
    }
    static void push(lua_State *L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};

template <> struct Traits<std::string> {
    static constexpr const char *kind = "string";
    static bool is(lua_State *L, int i) {
        int t = lua_type(L, i);
        return t == LUA_TSTRING || t == LUA_TNUMBER;
    }
    static std::string get(lua_State *L, int i) {
        size_t n = 0;
        const char *s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
    static void push(lua_State *L, const std::string &v) { lua_pushlstring(L, v.data(), v.size()); }
};

template <> struct Traits<const char *> {
    static constexpr const char *kind = "string";
    static void push(lua_State *L, const char *v) {
        if (v)
            lua_pushstring(L, v);
        else
            lua_pushnil(L);
    }
};

template <class T> struct Traits<std::optional<T>> {
    static constexpr const char *kind = Traits<T>::kind;
    static bool is(lua_State *L, int i) { return lua_isnoneornil(L, i) || Traits<T>::is(L, i); }
    static std::optional<T> get(lua_State *L, int i) {
        if (lua_isnoneornil(L, i))
            return std::nullopt;
        return Traits<T>::get(L, i);
    }
    static void push(lua_State *L, const std::optional<T> &v) {
        if (v)
            Traits<T>::push(L, *v);
        else
            lua_pushnil(L);
    }
};

template <> struct Traits<LuaFunction> {
    static constexpr const char *kind = "function";
    static bool is(lua_State *L, int i) { return lua_isnoneornil(L, i) || lua_isfunction(L, i); }
    static LuaFunction get(lua_State *L, int i) { return LuaFunction(L, i); }
    static void push(lua_State *L, const LuaFunction &f) {
        lua_State *from = f.push();
        if (!from)
            lua_pushnil(L);
        else if (from != L)
            lua_xmove(from, L, 1);
    }
};

template <> struct Traits<LuaTable> {
    static constexpr const char *kind = "table";
    static bool is(lua_State *L, int i) { return lua_istable(L, i); }
    static LuaTable get(lua_State *L, int i) { return LuaTable(L, i); }
    static void push(lua_State *L, const LuaTable &t) {
        lua_State *from = t.push();
        if (!from)
            lua_pushnil(L);
        else if (from != L)
            lua_xmove(from, L, 1);
    }
};

template <class T> struct Traits<std::vector<T>> {
    static constexpr const char *kind = "table";
    static bool is(lua_State *L, int i) { return lua_istable(L, i); }
    static std::vector<T> get(lua_State *L, int i) {
        std::vector<T> out;
        int n = static_cast<int>(lua_objlen(L, i));
        for (int k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, k);
            if (Traits<T>::is(L, -1))
                out.push_back(Traits<T>::get(L, -1));
            lua_pop(L, 1);
        }
        return out;
    }
    static void push(lua_State *L, const std::vector<T> &v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t k = 0; k < v.size(); ++k) {
            Traits<T>::push(L, v[k]);
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
    }
};

template <class T> struct Traits<T *> {
    static constexpr const char *kind = "object";
    static bool is(lua_State *L, int i) {
        if (lua_isnoneornil(L, i))
            return true;
        ObjectBox *box = toBox(L, i);
        if (!box)
            return false;
        bool dead = false;
        return castBox(*box, typeOf<std::remove_cv_t<T>>(), &dead) || dead;
    }
    static T *get(lua_State *L, int i) {
        ObjectBox *box = toBox(L, i);
        return box ? static_cast<T *>(castBox(*box, typeOf<std::remove_cv_t<T>>())) : nullptr;
    }
    static void push(lua_State *L, T *v) { pushBorrowed(L, v); }
};

template <class T> struct Traits<std::shared_ptr<T>> {
    static constexpr const char *kind = "object";
    static bool is(lua_State *L, int i) { return Traits<T *>::is(L, i); }
    static std::shared_ptr<T> get(lua_State *L, int i) {
        ObjectBox *box = toBox(L, i);
        T *p = box ? static_cast<T *>(castBox(*box, typeOf<std::remove_cv_t<T>>())) : nullptr;
        if (!p)
            return nullptr;
        // A borrowed object comes as a non-owning pointer: its owner keeps it alive.
        return std::shared_ptr<T>(box->owner, p);
    }
    static void push(lua_State *L, const std::shared_ptr<T> &v) { pushOwned(L, v); }
};

// How a parameter of a bound function is read: by value for plain kinds, and as a pointer that
// must not be null for references to bound classes.
template <class A> struct ArgReader {
    using Value = std::remove_cv_t<std::remove_reference_t<A>>;
    using Stored = Value;
    static bool is(lua_State *L, int i) { return Traits<Value>::is(L, i); }
    static Stored read(lua_State *L, int i) { return Traits<Value>::get(L, i); }
    static bool tryRead(lua_State *L, int i, std::optional<Stored> &out) {
        if (!Traits<Value>::is(L, i))
            return false;
        out.emplace(Traits<Value>::get(L, i));
        return true;
    }
    static A pass(Stored &s) { return static_cast<A>(s); }
    static constexpr const char *kind = Traits<Value>::kind;
};

// A reference to a bound class: must be a live object.
template <class T> struct ObjectRefReader {
    using Stored = T *;
    static bool is(lua_State *L, int i) {
        ObjectBox *box = toBox(L, i);
        return box && castBox(*box, typeOf<std::remove_cv_t<T>>());
    }
    static Stored read(lua_State *L, int i) {
        return static_cast<T *>(castBox(*toBox(L, i), typeOf<std::remove_cv_t<T>>()));
    }
    static bool tryRead(lua_State *L, int i, std::optional<Stored> &out) {
        ObjectBox *box = toBox(L, i);
        void *p = box ? castBox(*box, typeOf<std::remove_cv_t<T>>()) : nullptr;
        if (!p)
            return false;
        out = static_cast<T *>(p);
        return true;
    }
    static T &pass(Stored &s) { return *s; }
    static constexpr const char *kind = "object";
};

template <class T> struct IsPlainKind : std::false_type {};
template <> struct IsPlainKind<std::string> : std::true_type {};
template <> struct IsPlainKind<LuaFunction> : std::true_type {};
template <> struct IsPlainKind<LuaTable> : std::true_type {};
template <class T> struct IsPlainKind<std::optional<T>> : std::true_type {};
template <class T> struct IsPlainKind<std::vector<T>> : std::true_type {};
template <class T> struct IsPlainKind<std::shared_ptr<T>> : std::true_type {};

template <class A>
using ReaderFor =
    std::conditional_t<std::is_lvalue_reference_v<A> && std::is_class_v<std::remove_cvref_t<A>> &&
                           !IsPlainKind<std::remove_cvref_t<A>>::value,
                       ObjectRefReader<std::remove_reference_t<A>>, ArgReader<A>>;

// Pushes a value of any kind, with the class type deduced.
template <class T> void pushValue(lua_State *L, T &&v) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_pointer_v<V> && !std::is_same_v<V, const char *> &&
                  !std::is_same_v<V, char *>)
        Traits<V>::push(L, v);
    else if constexpr (std::is_same_v<V, char *>)
        Traits<const char *>::push(L, v);
    else
        Traits<V>::push(L, std::forward<T>(v));
}

// ---- template members of the references, now that the conversions exist ----

template <class... Args> bool LuaFunction::call(Args &&...args) const {
    const Slot *s = _slot.get();
    if (!s || s->ref <= 0 || s->core.expired())
        return false;
    // On the state's call thread, whose bottom slot holds the traceback handler. A call made
    // while a call from C++ already runs (a callback calling back) sees stack indices relative
    // to the running C function, so that one pushes a handler of its own.
    lua_State *L = s->callThread;
    const bool nested = s->watch && s->watch->depth() > 0;
    CallWatch::Scope scope(s->watch);
    int top = lua_gettop(L);
    if (!lua_checkstack(L, static_cast<int>(sizeof...(Args)) + 3))
        return false;
    if (nested)
        lua_rawgeti(L, LUA_REGISTRYINDEX, s->traceback);
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->ref);
    (pushValue(L, std::forward<Args>(args)), ...);
    bool ok = lua_pcall(L, static_cast<int>(sizeof...(Args)), 0, nested ? top + 1 : 1) == 0;
    if (!ok)
        reportFailure(L);
    lua_settop(L, top);
    return ok;
}

template <class R, class... Args> R LuaFunction::invoke(Args &&...args) const {
    lua_State *L = state();
    if (!L)
        throw LuaError("attempt to call a released function");
    CallWatch::Scope scope(_slot->watch);
    int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, _slot->traceback);
    push();
    (pushValue(L, std::forward<Args>(args)), ...);
    if (lua_pcall(L, static_cast<int>(sizeof...(Args)), 1, top + 1) != 0) {
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object";
        lua_settop(L, top);
        StateCore::afterError(L, message);
        throw LuaError(message);
    }
    if constexpr (std::is_void_v<R>) {
        lua_settop(L, top);
    } else {
        using V = std::remove_cvref_t<R>;
        std::optional<V> out;
        if (Traits<V>::is(L, -1))
            out = Traits<V>::get(L, -1);
        lua_settop(L, top);
        if (!out)
            throw LuaError("unexpected result kind");
        return *out;
    }
}

template <class T> std::optional<T> LuaTable::get(const std::string &key) const {
    lua_State *L = push();
    if (!L)
        return std::nullopt;
    lua_getfield(L, -1, key.c_str());
    std::optional<T> out;
    if (!lua_isnil(L, -1) && Traits<T>::is(L, -1))
        out = Traits<T>::get(L, -1);
    lua_pop(L, 2);
    return out;
}

template <class T> void LuaTable::set(const std::string &key, const T &value) const {
    lua_State *L = push();
    if (!L)
        return;
    pushValue(L, value);
    lua_setfield(L, -2, key.c_str());
    lua_pop(L, 1);
}

} // namespace velmor::bind
