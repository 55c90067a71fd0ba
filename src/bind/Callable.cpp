#include "bind/Callable.h"

#include "bind/Error.h"
#include "bind/Function.h"
#include "bind/Object.h"
#include "bind/StateCore.h"

#include <stdexcept>
#include <string>

namespace velmor::bind {

std::string noOverloadMessage(int count) {
    return "no overload for method takes '" + std::to_string(count) + "' arguments";
}

namespace {
std::string argumentMessage(lua_State *L, const Callable &c, const ArgumentError &e) {
    std::string head = "bad argument #" + std::to_string(e.position) + " to '" + c.name() + "' (";
    if (e.position <= lua_gettop(L)) {
        // "object expected, got userdata" would hide the one thing the author needs to know.
        ObjectBox *box = toBox(L, e.position);
        if (box && !box->live())
            return head + destroyedMessage(*box->type) + ")";
    }
    const char *got = e.position <= lua_gettop(L) ? luaL_typename(L, e.position) : "no value";
    return head + e.expected + " expected, got " + got + ")";
}
} // namespace

int dispatch(lua_State *L) {
    auto *c = static_cast<Callable *>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string message;
    // Only the message leaves the try block: lua_error below unwinds past this frame, so no C++
    // object of the member's call may still be alive then. A Lua error raised inside the member
    // (a foreign exception) is not caught here and keeps unwinding as Lua intends.
    try {
        return c->call(L);
    } catch (const ArgumentError &e) {
        message = argumentMessage(L, *c, e);
    } catch (const std::exception &e) {
        message = e.what();
    }
    luaL_where(L, 1);
    lua_pushlstring(L, message.data(), message.size());
    message.clear();
    message.shrink_to_fit();
    lua_concat(L, 2);
    return lua_error(L);
}

void pushCallable(lua_State *L, std::unique_ptr<Callable> callable) {
    StateCore *core = StateCore::of(L);
    if (!core)
        throw std::logic_error("binding into a state without a binding core");
    lua_pushlightuserdata(L, core->keep(std::move(callable)));
    lua_pushcclosure(L, dispatch, 1);
}

int OverloadCallable::call(lua_State *L) {
    int count = lua_gettop(L);
    for (auto &form : _forms)
        if (form->matches(L, count))
            return form->invoke(L);
    for (int i = 1; i <= count; ++i)
        if (ObjectBox *box = toBox(L, i); box && !box->live())
            throw ScriptError(_error + " (" + destroyedMessage(*box->type) + ")");
    throw ScriptError(_error);
}

} // namespace velmor::bind
