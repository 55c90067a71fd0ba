#pragma once
// Binding a C++ class as a script class: a table at its module path holding the static members
// and the constructor "New", and a metatable for its objects holding the instance members.
//
//   bind::Class<Version>(L, "", "Version")
//       .ctor([](const std::string &text) { return std::make_shared<Version>(text); })
//       .method("ToString", &Version::ToString)
//       .func("ReadVersion", [](const std::string &t, int i) { ... },
//                            [](const std::string &t) { ... })     // two forms
//       .property("max_version", &Version::getMax, &Version::setMax)
//       .staticReadonly("DEFUALT", [] { return &Version::DEFUALT; });
//
// Members are found on objects in this order: instance functions, then variables (read through
// their getter); writing a variable runs its setter; a variable without a setter is read only.
// A class with a base (`.base<B>()`, B bound before) answers to B's members too.

#include "bind/Function.h"
#include "bind/Lua.h"
#include "bind/Object.h"
#include "bind/Stack.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace velmor::bind {

// The tables of a class being bound, kept in the registry while the builder lives.
class ClassTables {
public:
    ClassTables(lua_State *L, const TypeInfo &type, const std::string &module,
                const std::string &name);
    ~ClassTables();
    ClassTables(const ClassTables &) = delete;
    ClassTables &operator=(const ClassTables &) = delete;

    lua_State *state() const { return _L; }
    // Pops the value on top of the stack into a table field.
    void setClassField(const std::string &key);
    void setMethod(const std::string &key);
    void setGetter(const std::string &key);
    void setSetter(const std::string &key);
    void setStaticGetter(const std::string &key);
    void setStaticSetter(const std::string &key);
    void setMeta(const std::string &key);
    // Copies the instance members of an already bound base class.
    void inherit(const TypeInfo &base);

private:
    void setIn(int ref, const std::string &key);

    lua_State *_L;
    int _class = LUA_NOREF, _meta = LUA_NOREF, _methods = LUA_NOREF, _getters = LUA_NOREF,
        _setters = LUA_NOREF, _sgetters = LUA_NOREF, _ssetters = LUA_NOREF;
};

// Pushes (creating when needed) the table at a dotted module path; "" is the globals table.
void pushModule(lua_State *L, const std::string &module);

std::string nilIndexMessage(const std::string &member);

template <class T> class Class {
public:
    Class(lua_State *L, const std::string &module, const std::string &name)
        : _full(module.empty() ? name : module + "." + name) {
        TypeInfo &info = typeOf<T>();
        info.name = name;
        info.fullName = _full;
        _tables = std::make_unique<ClassTables>(L, info, module, name);
    }

    template <class B> Class &base() {
        static_assert(std::is_base_of_v<B, T>);
        TypeInfo &info = typeOf<T>();
        info.base = &typeOf<B>();
        info.toBase = [](void *p) -> void * { return static_cast<B *>(static_cast<T *>(p)); };
        if (!isBound(state(), typeOf<B>()))
            throw std::logic_error("base class of " + _full + " is not bound yet");
        _tables->inherit(typeOf<B>());
        return *this;
    }

    // A static function with one form or several.
    template <class... F> Class &func(const std::string &name, F... forms) {
        pushCallable(state(), make(name, "invalid arguments to method: ", forms...));
        _tables->setClassField(name);
        return *this;
    }

    // An instance function: each form takes the object first (a member function pointer, or a
    // callable whose first parameter is T&).
    template <class... F> Class &method(const std::string &name, F... forms) {
        pushCallable(state(), make(name, "invalid arguments to method: ", forms...));
        _tables->setMethod(name);
        return *this;
    }

    // The constructor "New": each form returns std::shared_ptr<T> (or T by value). Any call that
    // fits no form, even with a single form, raises "invalid arguments to ctor method: X.New".
    template <class... F> Class &ctor(F... forms) {
        pushCallable(
            state(),
            makeOverloads("New", "invalid arguments to ctor method: " + _full + ".New", forms...));
        _tables->setClassField("New");
        return *this;
    }

    // A raw function in the class table (reads and pushes the stack itself).
    Class &raw(const std::string &name, RawCallable::Fn fn) {
        pushCallable(state(), std::make_unique<RawCallable>(name, std::move(fn)));
        _tables->setClassField(name);
        return *this;
    }

    // A read/write instance variable over a data member.
    template <class M> Class &var(const std::string &name, M T::*member) {
        return property(
            name, [member](const T &self) -> const M & { return self.*member; },
            [member](T &self, const M &v) { self.*member = v; });
    }

    // An instance variable read through `get` and written through `set`; either may be a member
    // function pointer or a callable taking the object first.
    template <class G, class S> Class &property(const std::string &name, G get, S set) {
        readonly(name, get);
        pushCallable(state(), std::make_unique<SetterCallable<decltype(normalize(set))>>(
                                  name, normalize(set)));
        _tables->setSetter(name);
        return *this;
    }

    template <class G> Class &readonly(const std::string &name, G get) {
        pushCallable(state(), std::make_unique<GetterCallable<decltype(normalize(get))>>(
                                  name, normalize(get)));
        _tables->setGetter(name);
        return *this;
    }

    template <class V> Class &staticVar(const std::string &name, V *variable) {
        return staticProperty(
            name, [variable]() -> const V & { return *variable; },
            [variable](const V &v) { *variable = v; });
    }

    template <class G, class S> Class &staticProperty(const std::string &name, G get, S set) {
        staticReadonly(name, get);
        pushCallable(state(), std::make_unique<StaticSetter<S>>(name, std::move(set)));
        _tables->setStaticSetter(name);
        return *this;
    }

    template <class G> Class &staticReadonly(const std::string &name, G get) {
        pushCallable(state(), std::make_unique<StaticGetter<G>>(name, std::move(get)));
        _tables->setStaticGetter(name);
        return *this;
    }

    // A constant: a plain value in the class table.
    template <class V> Class &constant(const std::string &name, const V &value) {
        pushValue(state(), value);
        _tables->setClassField(name);
        return *this;
    }

    // Replaces the text form of the objects (__tostring).
    template <class F> Class &tostring(F f) {
        auto g = normalize(std::move(f));
        pushCallable(state(), makeCallable("__tostring", std::move(g)));
        _tables->setMeta("__tostring");
        return *this;
    }

    lua_State *state() const { return _tables->state(); }

private:
    template <class... F>
    std::unique_ptr<Callable> make(const std::string &name, const char *prefix, F... forms) {
        static_assert(sizeof...(F) >= 1);
        if constexpr (sizeof...(F) == 1)
            return makeCallable(name, forms...);
        else
            return makeOverloads(name, prefix + _full + "." + name, forms...);
    }

    // Reads the object at 1; a nil or destroyed object raises the nil-index error.
    static T *self(lua_State *L, const std::string &name) {
        ObjectBox *box = toBox(L, 1);
        T *p = box ? static_cast<T *>(castBox(*box, typeOf<T>())) : nullptr;
        if (!p)
            throw ScriptError(nilIndexMessage(name));
        return p;
    }

    template <class G> class GetterCallable : public Callable {
    public:
        GetterCallable(std::string name, G g) : Callable(std::move(name)), _g(std::move(g)) {}
        int call(lua_State *L) override { return pushResult(L, _g(*self(L, name()))); }

    private:
        G _g;
    };

    template <class S> class SetterCallable : public Callable {
    public:
        SetterCallable(std::string name, S s) : Callable(std::move(name)), _s(std::move(s)) {}
        int call(lua_State *L) override {
            T *obj = self(L, name());
            setWith(L, *obj, static_cast<typename Signature<S>::Args *>(nullptr));
            return 0;
        }

    private:
        template <class Self, class V> void setWith(lua_State *L, T &obj, std::tuple<Self, V> *) {
            using R = ReaderFor<V>;
            if (!R::is(L, 2))
                throw ArgumentError(2, R::kind);
            auto stored = R::read(L, 2);
            _s(obj, R::pass(stored));
        }
        S _s;
    };

    template <class G> class StaticGetter : public Callable {
    public:
        StaticGetter(std::string name, G g) : Callable(std::move(name)), _g(std::move(g)) {}
        int call(lua_State *L) override { return pushResult(L, _g()); }

    private:
        G _g;
    };

    template <class S> class StaticSetter : public Callable {
    public:
        StaticSetter(std::string name, S s) : Callable(std::move(name)), _s(std::move(s)) {}
        int call(lua_State *L) override {
            setWith(L, static_cast<typename Signature<S>::Args *>(nullptr));
            return 0;
        }

    private:
        template <class V> void setWith(lua_State *L, std::tuple<V> *) {
            using R = ReaderFor<V>;
            if (!R::is(L, 2))
                throw ArgumentError(2, R::kind);
            auto stored = R::read(L, 2);
            _s(R::pass(stored));
        }
        S _s;
    };

    std::string _full;
    std::unique_ptr<ClassTables> _tables;
};

} // namespace velmor::bind
