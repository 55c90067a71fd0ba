#pragma once
// The compile check of a content build: every script of a pack must load, so that a syntax
// error stops the build with its file and line instead of reaching a player as a script error.
// Only compiles (LuaJIT's loader, nothing runs); needs no luac.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmor::pack {

class ScriptCheck {
public:
    // The largest script the check reads; a larger file is refused as not a script.
    static constexpr std::uintmax_t MAX_SCRIPT_BYTES = 64u << 20;

    // The loader's message for `text`, "NAME:LINE: reason", or nothing when it compiles.
    static std::optional<std::string> compileError(const std::string &text,
                                                   const std::string &name);
    // Every "*.lua" file below `folder`, named in messages as `shownAs` followed by its path
    // below the folder, except the names in `known` (files known to compile). Returns the
    // messages, one per file that does not compile.
    static std::vector<std::string> checkFolder(const std::filesystem::path &folder,
                                                const std::string &shownAs,
                                                const std::set<std::string> &known = {});
};

} // namespace velmor::pack
