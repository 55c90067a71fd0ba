#include "pack/ScriptCheck.h"

#include "engine/Files.h"

#include <lua.hpp>

#include <algorithm>
#include <memory>

namespace velmor::pack {
namespace fs = std::filesystem;

std::optional<std::string> ScriptCheck::compileError(const std::string &text,
                                                     const std::string &name) {
    std::unique_ptr<lua_State, void (*)(lua_State *)> state(luaL_newstate(), lua_close);
    if (!state)
        return name + ": no memory to compile it";
    // "@" makes the loader name the chunk "NAME:LINE:" rather than quoting its source.
    const std::string chunk = "@" + name;
    if (luaL_loadbuffer(state.get(), text.data(), text.size(), chunk.c_str()) == 0)
        return std::nullopt;
    const char *message = lua_tostring(state.get(), -1);
    return message ? std::string(message) : name + ": does not compile";
}

std::vector<std::string> ScriptCheck::checkFolder(const fs::path &folder,
                                                  const std::string &shownAs) {
    std::vector<fs::path> scripts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".lua")
            scripts.push_back(it->path());
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> errors;
    for (const auto &script : scripts) {
        const std::string name = shownAs + script.lexically_relative(folder).generic_string();
        auto text = engine::Files::readWhole(script.string(), MAX_SCRIPT_BYTES);
        if (!text) {
            errors.push_back(name + ": cannot read it (or larger than " +
                             std::to_string(MAX_SCRIPT_BYTES) + " bytes)");
            continue;
        }
        if (auto error = compileError(*text, name))
            errors.push_back(*error);
    }
    return errors;
}

} // namespace velmor::pack
