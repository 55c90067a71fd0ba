/*
 * Converts between Lua tables and protobuf wire bytes, using message types that scripts load at
 * run time. load adds file descriptors to a pool; encode and decode look a type up in that pool,
 * so it must be loaded first, and create an empty dynamic message. fromTable and setValue fill
 * such a message from a table by reflection, while toTable and pushValue build a table from it.
 * The three script functions share the pool through a closure upvalue. Conversion failures are
 * thrown as C++ exceptions, which guarded turns into Lua errors.
 */
#include "lua/PbModule.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace velmor {
namespace {

namespace gp = google::protobuf;

// The factory builds message classes from the pool's descriptors, so it is declared after the
// pool; members are destroyed in reverse order, and the factory goes first.
struct Pool {
    gp::DescriptorPool pool;
    gp::DynamicMessageFactory factory{&pool};
};

const char *POOL_META = "velmor.pb.pool";
// Nesting limit of encoded tables (a table that holds itself would recurse without end);
// libprotobuf applies the same default to the data it parses.
constexpr int MAX_DEPTH = 100;

// Each module function carries the pool userdata as its first upvalue, put there by luaopen_pb, so
// the pool lives as long as one of them does.
Pool &poolOf(lua_State *L) {
    return *static_cast<Pool *>(luaL_checkudata(L, lua_upvalueindex(1), POOL_META));
}

// Lua frees the userdata block itself but knows nothing of C++ destructors, so this runs the
// destructor and does not delete.
int poolGc(lua_State *L) {
    static_cast<Pool *>(luaL_checkudata(L, 1, POOL_META))->~Pool();
    return 0;
}

// Accepts a leading dot: ".pkg.Msg" is looked up as "pkg.Msg". It does not return null; an unknown
// type throws.
const gp::Descriptor *findType(Pool &pool, std::string name) {
    if (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    const gp::Descriptor *d = pool.pool.FindMessageTypeByName(name);
    if (!d)
        throw std::runtime_error("type '" + name + "' does not exists");
    return d;
}

std::string fieldError(const gp::FieldDescriptor *f, const char *want, lua_State *L, int idx) {
    return "bad value for field '" + f->full_name() + "' (" + want + " expected, got " +
           luaL_typename(L, idx) + ")";
}

void fromTable(lua_State *L, int idx, gp::Message &msg, int depth);

// Tests the actual type instead of lua_isnumber, so a numeric string such as "12" is refused.
double number(lua_State *L, int idx, const gp::FieldDescriptor *f) {
    if (lua_type(L, idx) != LUA_TNUMBER)
        throw std::runtime_error(fieldError(f, "number", L, idx));
    return lua_tonumber(L, idx);
}

// Numbers pass too, and lua_tolstring then turns the stack slot itself into a string. The length
// is carried along, so embedded zeros survive.
std::string text(lua_State *L, int idx, const gp::FieldDescriptor *f) {
    if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER)
        throw std::runtime_error(fieldError(f, "string", L, idx));
    size_t n = 0;
    const char *s = lua_tolstring(L, idx, &n);
    return std::string(s, n);
}

// Takes an enum value by number or by name; one that the descriptor does not declare throws.
const gp::EnumValueDescriptor *enumValue(lua_State *L, int idx, const gp::FieldDescriptor *f) {
    const gp::EnumValueDescriptor *v = nullptr;
    if (lua_type(L, idx) == LUA_TNUMBER)
        v = f->enum_type()->FindValueByNumber(static_cast<int>(lua_tonumber(L, idx)));
    else if (lua_type(L, idx) == LUA_TSTRING)
        v = f->enum_type()->FindValueByName(lua_tostring(L, idx));
    if (!v)
        throw std::runtime_error("bad enum value for field '" + f->full_name() + "'");
    return v;
}

// Sets (or adds, for repeated fields) the value at idx.
void setValue(lua_State *L, int idx, gp::Message &msg, const gp::FieldDescriptor *f, int depth) {
    const gp::Reflection *r = msg.GetReflection();
    bool rep = f->is_repeated();
    using T = gp::FieldDescriptor;
    switch (f->cpp_type()) {
    case T::CPPTYPE_INT32: {
        // The step through int64 lets unsigned 32-bit values in: 4294967295 fits there and then
        // wraps to -1, while a direct cast from double would be out of range.
        auto v = static_cast<std::int32_t>(static_cast<std::int64_t>(number(L, idx, f)));
        rep ? r->AddInt32(&msg, f, v) : r->SetInt32(&msg, f, v);
        break;
    }
    case T::CPPTYPE_INT64: {
        auto v = static_cast<std::int64_t>(number(L, idx, f));
        rep ? r->AddInt64(&msg, f, v) : r->SetInt64(&msg, f, v);
        break;
    }
    case T::CPPTYPE_UINT32: {
        // Here -1 becomes 4294967295; casting a negative double straight to an unsigned type has
        // no defined result.
        auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(number(L, idx, f)));
        rep ? r->AddUInt32(&msg, f, v) : r->SetUInt32(&msg, f, v);
        break;
    }
    case T::CPPTYPE_UINT64: {
        auto v = static_cast<std::uint64_t>(number(L, idx, f));
        rep ? r->AddUInt64(&msg, f, v) : r->SetUInt64(&msg, f, v);
        break;
    }
    case T::CPPTYPE_DOUBLE: {
        double v = number(L, idx, f);
        rep ? r->AddDouble(&msg, f, v) : r->SetDouble(&msg, f, v);
        break;
    }
    case T::CPPTYPE_FLOAT: {
        auto v = static_cast<float>(number(L, idx, f));
        rep ? r->AddFloat(&msg, f, v) : r->SetFloat(&msg, f, v);
        break;
    }
    case T::CPPTYPE_BOOL: {
        if (lua_type(L, idx) != LUA_TBOOLEAN)
            throw std::runtime_error(fieldError(f, "boolean", L, idx));
        bool v = lua_toboolean(L, idx) != 0;
        rep ? r->AddBool(&msg, f, v) : r->SetBool(&msg, f, v);
        break;
    }
    case T::CPPTYPE_STRING: {
        std::string v = text(L, idx, f);
        rep ? r->AddString(&msg, f, std::move(v)) : r->SetString(&msg, f, std::move(v));
        break;
    }
    case T::CPPTYPE_ENUM: {
        const gp::EnumValueDescriptor *v = enumValue(L, idx, f);
        rep ? r->AddEnum(&msg, f, v) : r->SetEnum(&msg, f, v);
        break;
    }
    case T::CPPTYPE_MESSAGE: {
        if (!lua_istable(L, idx))
            throw std::runtime_error(fieldError(f, "table", L, idx));
        // Both calls create the submessage before its table is read, so an empty table still marks
        // the field as present.
        gp::Message *sub = rep ? r->AddMessage(&msg, f) : r->MutableMessage(&msg, f);
        fromTable(L, idx, *sub, depth + 1);
        break;
    }
    }
}

// Walks the fields declared by the message, not the keys of the table, so keys without a matching
// field are ignored and nil fields stay unset. The outermost call has depth 0, and depth 100 is
// the last one accepted.
void fromTable(lua_State *L, int idx, gp::Message &msg, int depth) {
    if (depth > MAX_DEPTH)
        throw std::runtime_error("message nested too deeply");
    // A level uses up to four slots at once (field value, map key, map value, copied key), and
    // nested levels add up beyond the stack space Lua guarantees to a C function.
    luaL_checkstack(L, 6, "message nested too deeply");
    // A negative index would mean another slot after the first push, so it is made absolute: -1
    // with five slots in use becomes 5.
    idx = idx < 0 ? lua_gettop(L) + idx + 1 : idx;
    const gp::Descriptor *d = msg.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor *f = d->field(i);
        lua_getfield(L, idx, f->name().c_str());
        int v = lua_gettop(L);
        if (lua_isnil(L, v)) {
            lua_pop(L, 1);
            continue;
        }
        if (f->is_map()) {
            if (!lua_istable(L, v))
                throw std::runtime_error(fieldError(f, "table", L, v));
            const gp::FieldDescriptor *kf = f->message_type()->map_key();
            const gp::FieldDescriptor *vf = f->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, v) != 0) {
                // Reflection sees a map as a repeated field of entry messages, so each pair
                // becomes one added entry whose key and value are set like singular fields.
                gp::Message *entry = msg.GetReflection()->AddMessage(&msg, f);
                // setValue may turn a numeric key into a string in place, which would confuse the
                // next lua_next, so it gets a copy of the key.
                lua_pushvalue(L, -2);
                setValue(L, lua_gettop(L), *entry, kf, depth);
                lua_pop(L, 1);
                setValue(L, lua_gettop(L), *entry, vf, depth);
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            if (!lua_istable(L, v))
                throw std::runtime_error(fieldError(f, "table", L, v));
            // Reads elements 1 to n; a nil hole within that range reaches setValue and throws.
            int n = static_cast<int>(lua_objlen(L, v));
            for (int k = 1; k <= n; ++k) {
                lua_rawgeti(L, v, k);
                setValue(L, lua_gettop(L), msg, f, depth);
                lua_pop(L, 1);
            }
        } else {
            setValue(L, v, msg, f, depth);
        }
        lua_pop(L, 1);
    }
}

void toTable(lua_State *L, const gp::Message &msg);

// An index of -1 reads a singular field, 0 or more reads that element of a repeated one. Each case
// must leave exactly one value, since the callers store the top of the stack.
void pushValue(lua_State *L, const gp::Message &msg, const gp::FieldDescriptor *f, int index) {
    const gp::Reflection *r = msg.GetReflection();
    bool rep = index >= 0;
    using T = gp::FieldDescriptor;
    switch (f->cpp_type()) {
    case T::CPPTYPE_INT32:
        lua_pushnumber(L, rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f));
        break;
    case T::CPPTYPE_INT64:
        // With doubles as Lua numbers, integers beyond 2^53 lose precision: 9007199254740993
        // arrives as 9007199254740992.
        lua_pushnumber(L, static_cast<lua_Number>(rep ? r->GetRepeatedInt64(msg, f, index)
                                                      : r->GetInt64(msg, f)));
        break;
    case T::CPPTYPE_UINT32:
        lua_pushnumber(L, rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f));
        break;
    case T::CPPTYPE_UINT64:
        lua_pushnumber(L, static_cast<lua_Number>(rep ? r->GetRepeatedUInt64(msg, f, index)
                                                      : r->GetUInt64(msg, f)));
        break;
    case T::CPPTYPE_DOUBLE:
        lua_pushnumber(L, rep ? r->GetRepeatedDouble(msg, f, index) : r->GetDouble(msg, f));
        break;
    case T::CPPTYPE_FLOAT:
        lua_pushnumber(L, rep ? r->GetRepeatedFloat(msg, f, index) : r->GetFloat(msg, f));
        break;
    case T::CPPTYPE_BOOL:
        lua_pushboolean(L, rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f));
        break;
    case T::CPPTYPE_STRING: {
        std::string s = rep ? r->GetRepeatedString(msg, f, index) : r->GetString(msg, f);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case T::CPPTYPE_ENUM: {
        const gp::EnumValueDescriptor *v =
            rep ? r->GetRepeatedEnum(msg, f, index) : r->GetEnum(msg, f);
        // Enums come back as names, even when the script encoded them by number.
        lua_pushstring(L, v->name().c_str());
        break;
    }
    case T::CPPTYPE_MESSAGE:
        toTable(L, rep ? r->GetRepeatedMessage(msg, f, index) : r->GetMessage(msg, f));
        break;
    }
}

void toTable(lua_State *L, const gp::Message &msg) {
    luaL_checkstack(L, 6, "message nested too deeply");
    const gp::Reflection *r = msg.GetReflection();
    std::vector<const gp::FieldDescriptor *> fields;
    // ListFields returns only fields that are set, so empty lists and maps, and proto3 scalars
    // without presence that hold their default, are nil in the result.
    r->ListFields(msg, &fields);
    lua_newtable(L);
    for (const gp::FieldDescriptor *f : fields) {
        if (f->is_map()) {
            lua_newtable(L);
            const gp::FieldDescriptor *kf = f->message_type()->map_key();
            const gp::FieldDescriptor *vf = f->message_type()->map_value();
            for (int i = 0; i < r->FieldSize(msg, f); ++i) {
                const gp::Message &entry = r->GetRepeatedMessage(msg, f, i);
                // Key and value are singular fields of the entry, hence -1; lua_rawset then pops
                // both.
                pushValue(L, entry, kf, -1);
                pushValue(L, entry, vf, -1);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            lua_newtable(L);
            for (int i = 0; i < r->FieldSize(msg, f); ++i) {
                pushValue(L, msg, f, i);
                // Protobuf counts elements from 0, Lua from 1.
                lua_rawseti(L, -2, i + 1);
            }
        } else {
            pushValue(L, msg, f, -1);
        }
        lua_setfield(L, -2, f->name().c_str());
    }
}

// Runs `body` and turns a C++ exception into a Lua error once the C++ frames are gone.
template <class F> int guarded(lua_State *L, F body) {
    std::string message;
    try {
        return body();
    } catch (const std::exception &e) {
        message = e.what();
    }
    lua_pushlstring(L, message.data(), message.size());
    // lua_error may leave by longjmp, which runs no destructors, so the string gives up its text
    // now that Lua has a copy.
    message = std::string();
    return lua_error(L);
}

int load(lua_State *L) {
    size_t n = 0;
    const char *data = luaL_checklstring(L, 1, &n);
    Pool &pool = poolOf(L);
    return guarded(L, [&]() -> int {
        gp::FileDescriptorSet set;
        if (!set.ParseFromArray(data, static_cast<int>(n))) {
            lua_pushboolean(L, 0);
            lua_pushstring(L, "not a serialized FileDescriptorSet");
            return 2;
        }
        for (const auto &file : set.file()) {
            // The file already in the pool wins: loading a set twice succeeds, but changed
            // contents under the same file name have no effect.
            if (pool.pool.FindFileByName(file.name()))
                continue;
            // BuildFile needs the imports of a file in the pool already, so a set must list
            // dependencies first. Files built before a failure stay loaded.
            if (!pool.pool.BuildFile(file)) {
                lua_pushboolean(L, 0);
                lua_pushstring(L, ("cannot load " + file.name()).c_str());
                return 2;
            }
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

int encode(lua_State *L) {
    std::string type = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    Pool &pool = poolOf(L);
    return guarded(L, [&]() -> int {
        // The factory keeps the prototype; the message from New() belongs to the caller, hence the
        // unique_ptr.
        std::unique_ptr<gp::Message> msg(pool.factory.GetPrototype(findType(pool, type))->New());
        fromTable(L, 2, *msg, 0);
        std::string out;
        if (!msg->SerializeToString(&out))
            throw std::runtime_error("cannot encode " + type);
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    });
}

int decode(lua_State *L) {
    std::string type = luaL_checkstring(L, 1);
    size_t n = 0;
    const char *data = luaL_checklstring(L, 2, &n);
    Pool &pool = poolOf(L);
    return guarded(L, [&]() -> int {
        std::unique_ptr<gp::Message> msg(pool.factory.GetPrototype(findType(pool, type))->New());
        // Parsing also fails when a proto2 required field is missing, not just on malformed bytes.
        if (!msg->ParseFromArray(data, static_cast<int>(n)))
            throw std::runtime_error("invalid data for " + type);
        toTable(L, *msg);
        return 1;
    });
}

} // namespace

int luaopen_pb(lua_State *L) {
    lua_newtable(L);
    auto *pool = static_cast<Pool *>(lua_newuserdata(L, sizeof(Pool)));
    // The pool is constructed before the metatable is attached, so __gc cannot run on raw memory.
    new (pool) Pool;
    // The metatable is created once per Lua state; a second opening finds it registered and reuses
    // it, with a new pool.
    if (luaL_newmetatable(L, POOL_META)) {
        lua_pushcfunction(L, poolGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    const luaL_Reg functions[] = {{"load", load}, {"encode", encode}, {"decode", decode}};
    for (const luaL_Reg &f : functions) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, f.func, 1);
        // The closure has consumed the userdata copy, so the stack is module table, userdata,
        // closure, and -3 is the module table.
        lua_setfield(L, -3, f.name);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "pb");
    return 1;
}

} // namespace velmor
