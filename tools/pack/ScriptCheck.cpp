/*
 * Compiles Lua sources without running them and returns the loader's messages. Both entry points
 * go through compileIn(): compileError() makes a fresh Lua state for one text, while checkFolder()
 * gathers the scripts below a folder and passes them one by one through a shared state. An
 * unreadable script becomes a message like a syntax error does, so one bad file does not hide the
 * others.
 */
#include "pack/ScriptCheck.h"

#include "engine/Files.h"

#include <lua.hpp>

#include <algorithm>
#include <memory>

namespace velmor::pack {
namespace fs = std::filesystem;

namespace {

using State = std::unique_ptr<lua_State, void (*)(lua_State *)>;

std::optional<std::string> compileIn(lua_State *L, const std::string &text,
                                     const std::string &name) {
    if (!L)
        return name + ": no memory to compile it";
    // "@" makes the loader name the chunk "NAME:LINE:" rather than quoting its source.
    const std::string chunk = "@" + name;
    const int status = luaL_loadbuffer(L, text.data(), text.size(), chunk.c_str());
    std::optional<std::string> error;
    // On failure the loader leaves its message on the stack. It is copied into `error` before the
    // stack is cleared, since Lua may free the string after that.
    if (status != 0) {
        const char *message = lua_tostring(L, -1);
        error = message ? std::string(message) : name + ": does not compile";
    }
    // Drops the compiled function or the message, so a state shared by many scripts starts each
    // one with an empty stack.
    lua_settop(L, 0);
    return error;
}

} // namespace

std::optional<std::string> ScriptCheck::compileError(const std::string &text,
                                                     const std::string &name) {
    State state(luaL_newstate(), lua_close);
    return compileIn(state.get(), text, name);
}

std::vector<std::string> ScriptCheck::checkFolder(const fs::path &folder,
                                                  const std::string &shownAs,
                                                  const std::set<std::string> &known) {
    std::vector<fs::path> scripts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".lua")
            scripts.push_back(it->path());
    // Directory order is unspecified; sorting keeps the order of the messages the same from run to
    // run.
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> errors;
    // One state compiles them all: a compiled chunk is dropped at once, nothing runs.
    State state(luaL_newstate(), lua_close);
    for (const auto &script : scripts) {
        // Joined without a separator, so `shownAs` must bring its own slash: "lua/" and a/b.lua
        // give "lua/a/b.lua". Names in `known` must have this same form to match.
        const std::string name = shownAs + script.lexically_relative(folder).generic_string();
        if (known.count(name))
            continue;
        auto text = engine::Files::readWhole(script.string(), MAX_SCRIPT_BYTES);
        if (!text) {
            errors.push_back(name + ": cannot read it (or larger than " +
                             std::to_string(MAX_SCRIPT_BYTES) + " bytes)");
            continue;
        }
        if (auto error = compileIn(state.get(), *text, name))
            errors.push_back(*error);
    }
    return errors;
}

} // namespace velmor::pack
