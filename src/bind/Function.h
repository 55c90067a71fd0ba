#pragma once
// Turning C++ callables into bound members.
//
// Any function pointer, member function pointer or lambda can be bound. A member function pointer
// takes the object as its first argument; so does a lambda whose first parameter is a reference
// to the class. One form checks the argument count first ("no overload for method takes '{0}'
// arguments", the object counted), then each argument's kind (ArgumentError). Several forms are
// chosen by count and kinds; when none fits, the overload error names the member
// ("invalid arguments to method: GameApplication.PlayMuisc").

#include "bind/Callable.h"
#include "bind/Error.h"
#include "bind/Stack.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor::bind {

template <class F> struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class R, class... A> struct Signature<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A> struct Signature<R(A...)> : Signature<R (*)(A...)> {};
// Lambdas (operator() of a closure type): the closure itself is not an argument.
template <class R, class C, class... A> struct Signature<R (C::*)(A...) const> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A> struct Signature<R (C::*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};

// A member function pointer as a callable taking the object first.
template <class M> struct MemberCall;
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...)> {
    R (C::*m)(A...);
    R operator()(C &self, A... a) const { return (self.*m)(std::forward<A>(a)...); }
};
template <class R, class C, class... A> struct MemberCall<R (C::*)(A...) const> {
    R (C::*m)(A...) const;
    R operator()(const C &self, A... a) const { return (self.*m)(std::forward<A>(a)...); }
};

template <class F> auto normalize(F f) {
    if constexpr (std::is_member_function_pointer_v<F>)
        return MemberCall<F>{f};
    else
        return f;
}

template <class T>
constexpr bool pushesBorrowed =
    std::is_lvalue_reference_v<T> &&std::is_class_v<std::remove_cvref_t<T>> &&
    !IsPlainKind<std::remove_cvref_t<T>>::value;

template <class R> int pushResult(lua_State *L, R &&r) {
    if constexpr (pushesBorrowed<R &&>)
        pushBorrowed(L, &r);
    else
        pushValue(L, std::forward<R>(r));
    return 1;
}

// Calls f with arguments read from stack positions first, first+1, ...; the count has been
// checked. Throws ArgumentError for an argument of the wrong kind.
template <class F, class R, class... A>
int invokeFrom(lua_State *L, F &f, int first, std::tuple<A...> *) {
    return [&]<size_t... I>(std::index_sequence<I...>)->int {
        // One pass: each argument is checked and read together.
        std::tuple<std::optional<typename ReaderFor<A>::Stored>...> stored;
        (
            [&] {
                if (!ReaderFor<A>::tryRead(L, first + static_cast<int>(I), std::get<I>(stored)))
                    throw ArgumentError(first + static_cast<int>(I), ReaderFor<A>::kind);
            }(),
            ...);
        if constexpr (std::is_void_v<R>) {
            f(ReaderFor<A>::pass(*std::get<I>(stored))...);
            return 0;
        } else {
            return pushResult<R>(L, f(ReaderFor<A>::pass(*std::get<I>(stored))...));
        }
    }
    (std::index_sequence_for<A...>{});
}

template <class F> bool matchesFrom(lua_State *L, int first, int count) {
    using Args = typename Signature<F>::Args;
    if (count != static_cast<int>(std::tuple_size_v<Args>))
        return false;
    return []<class... A>(lua_State *state, int at, std::tuple<A...> *) {
        [[maybe_unused]] lua_State *s = state;
        return (ReaderFor<A>::is(s, at++) && ... && true);
    }(L, first, static_cast<Args *>(nullptr));
}

template <class F> constexpr int arityOf() {
    return static_cast<int>(std::tuple_size_v<typename Signature<F>::Args>);
}

std::string noOverloadMessage(int count);

template <class F> class FunctionCallable : public Callable {
public:
    FunctionCallable(std::string name, F f) : Callable(std::move(name)), _f(std::move(f)) {}
    int call(lua_State *L) override {
        int count = lua_gettop(L);
        if (count != arityOf<F>())
            throw ScriptError(noOverloadMessage(count));
        using S = Signature<F>;
        return invokeFrom<F, typename S::Ret>(L, _f, 1, static_cast<typename S::Args *>(nullptr));
    }

private:
    F _f;
};

class Form {
public:
    virtual ~Form() = default;
    virtual bool matches(lua_State *L, int count) const = 0;
    virtual int invoke(lua_State *L) = 0;
};

template <class F> class FormOf : public Form {
public:
    explicit FormOf(F f) : _f(std::move(f)) {}
    bool matches(lua_State *L, int count) const override { return matchesFrom<F>(L, 1, count); }
    int invoke(lua_State *L) override {
        using S = Signature<F>;
        return invokeFrom<F, typename S::Ret>(L, _f, 1, static_cast<typename S::Args *>(nullptr));
    }

private:
    F _f;
};

// Several forms under one name; `overloadError` is the whole message raised when none fits.
class OverloadCallable : public Callable {
public:
    OverloadCallable(std::string name, std::string overloadError,
                     std::vector<std::unique_ptr<Form>> forms)
        : Callable(std::move(name)), _error(std::move(overloadError)), _forms(std::move(forms)) {}
    int call(lua_State *L) override;

private:
    std::string _error;
    std::vector<std::unique_ptr<Form>> _forms;
};

// A function bound without conversions: it reads and pushes the stack itself and returns the
// number of results. Exceptions still go through the trampoline.
class RawCallable : public Callable {
public:
    using Fn = std::function<int(lua_State *)>;
    RawCallable(std::string name, Fn fn) : Callable(std::move(name)), _fn(std::move(fn)) {}
    int call(lua_State *L) override { return _fn(L); }

private:
    Fn _fn;
};

template <class F> std::unique_ptr<Callable> makeCallable(std::string name, F f) {
    auto g = normalize(std::move(f));
    return std::make_unique<FunctionCallable<decltype(g)>>(std::move(name), std::move(g));
}

template <class... F>
std::unique_ptr<Callable> makeOverloads(std::string name, std::string overloadError, F... fs) {
    std::vector<std::unique_ptr<Form>> forms;
    (
        [&] {
            auto g = normalize(std::move(fs));
            forms.push_back(std::make_unique<FormOf<decltype(g)>>(std::move(g)));
        }(),
        ...);
    return std::make_unique<OverloadCallable>(std::move(name), std::move(overloadError),
                                              std::move(forms));
}

// A global function (or one placed in any table by the caller): pushes its closure.
template <class F> void pushFunction(lua_State *L, std::string name, F f) {
    pushCallable(L, makeCallable(std::move(name), std::move(f)));
}

} // namespace velmor::bind
