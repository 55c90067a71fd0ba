/*
 * Builds the Lua side of a bound class: a metatable for its objects and a class table at its
 * module path. Both get index functions made by one Lua factory over member tables kept in the
 * registry, so a member added later through the setters is found at once. Instance and class
 * access share the methods table but have separate accessor tables. Inheritance copies the base's
 * entries instead of chaining lookups, and classes and recorded members are also written to a
 * journal in the registry.
 */
#include "bind/Class.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmor::bind {
namespace {

// Builds a class's __index and __newindex from its member tables. Written in Lua so that LuaJIT
// can compile member lookups into the calling trace; functions are found by a plain table read.
// Accessors are tail-called and errors raised at level 2, so every error points at the
// script's own line.
const char *INDEX_FACTORY = R"(
local methods, getters, setters, instance = ...
local rawset = rawset
local function index(self, key)
    local m = methods[key]
    if m ~= nil then return m end
    local g = getters[key]
    if g ~= nil then return g(self) end
    return nil
end
local function newindex(self, key, value)
    local s = setters[key]
    if s ~= nil then return s(self, value) end
    if getters[key] ~= nil then
        error("field or property " .. tostring(key) .. " is read only", 2)
    end
    if instance then
        error("field or property " .. tostring(key) .. " does not exist", 2)
    end
    rawset(self, key, value)
end
return index, newindex
)";

void pushChunk(lua_State *L, const char *source, const char *name) {
    if (luaL_loadbuffer(L, source, std::strlen(source), name) != 0)
        throw std::logic_error(lua_tostring(L, -1));
}

// Pushes the index and newindex functions for the given member tables (refs in the registry).
void pushIndexPair(lua_State *L, int methods, int getters, int setters, bool instance) {
    // The chunk stays below its four arguments; the call replaces them all with index and, on top,
    // newindex.
    pushChunk(L, INDEX_FACTORY, "=class index");
    lua_rawgeti(L, LUA_REGISTRYINDEX, methods);
    lua_rawgeti(L, LUA_REGISTRYINDEX, getters);
    lua_rawgeti(L, LUA_REGISTRYINDEX, setters);
    lua_pushboolean(L, instance);
    lua_call(L, 4, 2);
}

// The registry key of the state's API journal: an array of lines.
constexpr const char *JOURNAL_KEY = "velmor.bind.api";

void appendJournal(lua_State *L, const std::string &line) {
    lua_getfield(L, LUA_REGISTRYINDEX, JOURNAL_KEY);
    // The first line written in a state creates the array; the extra copy is used up by
    // lua_setfield, leaving the table on the stack.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, JOURNAL_KEY);
    }
    lua_pushlstring(L, line.data(), line.size());
    // Appends after the last line: with three lines in the array, the new one goes to index 4.
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

int newRef(lua_State *L) {
    lua_newtable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

} // namespace

std::vector<std::string> apiJournal(lua_State *L) {
    std::vector<std::string> lines;
    lua_getfield(L, LUA_REGISTRYINDEX, JOURNAL_KEY);
    if (lua_istable(L, -1)) {
        const int count = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            if (const char *line = lua_tostring(L, -1))
                lines.emplace_back(line);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return lines;
}

void ClassTables::record(const std::string &member, const std::string &kind) {
    appendJournal(_L, _full + "." + member + " " + kind);
}

std::string nilIndexMessage(const std::string &member) {
    return "attempt to index " + member + " on a nil value";
}

// Leaves exactly one table on the stack, creating missing levels on the way. For "game.ui" the
// first pass takes "game" (start 0, dot 4), the second "ui" (start 5, no further dot). An empty
// module name leaves the globals table itself. A value on the path that is not a table is replaced
// by a new table.
void pushModule(lua_State *L, const std::string &module) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (start < module.size()) {
        size_t dot = module.find('.', start);
        std::string part = module.substr(start, dot == std::string::npos ? dot : dot - start);
        lua_getfield(L, -1, part.c_str());
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        // Drops the parent, so the next part is looked up in the table just entered.
        lua_remove(L, -2);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
}

ClassTables::ClassTables(lua_State *L, const TypeInfo &type, const std::string &module,
                         const std::string &name)
    : _L(L), _full(type.fullName) {
    appendJournal(L, _full + " class");
    // These references must exist before the index functions are built, because the functions
    // capture the tables themselves.
    _methods = newRef(L);
    _getters = newRef(L);
    _setters = newRef(L);
    _sgetters = newRef(L);
    _ssetters = newRef(L);

    // Objects' metatable: the shared metamethods plus this class's index functions.
    pushInstanceMetatable(L, type);
    // luaL_ref pops what it stores, so a copy is stored and the metatable stays on the stack to be
    // filled.
    lua_pushvalue(L, -1);
    _meta = luaL_ref(L, LUA_REGISTRYINDEX);
    pushIndexPair(L, _methods, _getters, _setters, true);
    // The newindex function is on top with index below it, which puts the metatable at -3; after
    // this call it is at -2.
    lua_setfield(L, -3, "__newindex");
    lua_setfield(L, -2, "__index");
    lua_rawgeti(L, LUA_REGISTRYINDEX, _methods);
    lua_setfield(L, -2, ".methods");
    lua_rawgeti(L, LUA_REGISTRYINDEX, _getters);
    lua_setfield(L, -2, ".getters");
    lua_rawgeti(L, LUA_REGISTRYINDEX, _setters);
    lua_setfield(L, -2, ".setters");
    lua_pushstring(L, type.fullName.c_str());
    lua_setfield(L, -2, ".name");
    lua_pop(L, 1);

    // The class table at its module path. Static functions and constants are its own fields;
    // instance functions (Class.Method(obj)) and static variables are reached through its
    // metatable.
    pushModule(L, module);
    lua_newtable(L);
    lua_newtable(L);
    // Passing the instance methods here is what makes Class.Method(obj) work. With the last
    // argument false, assigning an unknown key stores it in the class table instead of raising an
    // error.
    pushIndexPair(L, _methods, _sgetters, _ssetters, false);
    lua_setfield(L, -3, "__newindex");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    _class = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

ClassTables::~ClassTables() {
    // Only the registry slots are released. The member tables live on as long as the index
    // functions that captured them.
    for (int ref : {_class, _meta, _methods, _getters, _setters, _sgetters, _ssetters})
        luaL_unref(_L, LUA_REGISTRYINDEX, ref);
}

// Expects the value on top of the stack and consumes it. The table is slipped under the value,
// because lua_setfield takes the value from the top.
void ClassTables::setIn(int ref, const std::string &key) {
    lua_rawgeti(_L, LUA_REGISTRYINDEX, ref);
    lua_insert(_L, -2);
    lua_setfield(_L, -2, key.c_str());
    lua_pop(_L, 1);
}

void ClassTables::setClassField(const std::string &key) {
    setIn(_class, key);
}
void ClassTables::setMethod(const std::string &key) {
    setIn(_methods, key);
}
void ClassTables::setGetter(const std::string &key) {
    setIn(_getters, key);
}
void ClassTables::setSetter(const std::string &key) {
    setIn(_setters, key);
}
void ClassTables::setStaticGetter(const std::string &key) {
    setIn(_sgetters, key);
}
void ClassTables::setStaticSetter(const std::string &key) {
    setIn(_ssetters, key);
}
void ClassTables::setMeta(const std::string &key) {
    setIn(_meta, key);
}

// Takes a snapshot: members the base gains later are not seen here. Copied entries overwrite
// entries of the same name, so a class that redefines a base member must set its own after this
// call. Static accessors are not copied.
void ClassTables::inherit(const TypeInfo &base) {
    appendJournal(_L, _full + " inherits " + base.fullName);
    pushInstanceMetatable(_L, base);
    for (auto [field, ref] : {std::pair{".methods", _methods}, std::pair{".getters", _getters},
                              std::pair{".setters", _setters}}) {
        lua_getfield(_L, -1, field);
        if (lua_istable(_L, -1)) {
            lua_rawgeti(_L, LUA_REGISTRYINDEX, ref);
            lua_pushnil(_L);
            // The stack holds the base's table, this class's table and the key, so the table being
            // walked is at -3.
            while (lua_next(_L, -3) != 0) {
                // lua_rawset uses up a key and a value, while lua_next needs the key again; the
                // duplicate slipped under the value leaves the original key in place.
                lua_pushvalue(_L, -2);
                lua_insert(_L, -2);
                lua_rawset(_L, -4);
            }
            lua_pop(_L, 1);
        }
        lua_pop(_L, 1);
    }
    // Copied separately because __tostring sits in the metatable itself, not in a member table. It
    // replaces the one this class had so far.
    lua_getfield(_L, -1, "__tostring");
    lua_rawgeti(_L, LUA_REGISTRYINDEX, _meta);
    lua_insert(_L, -2);
    lua_setfield(_L, -2, "__tostring");
    lua_pop(_L, 2);
}

} // namespace velmor::bind
