/*
 * Finds a script text by exact name, looking first at the entries added to this object and then,
 * if enabled, through the compiled-in table.
 */
#include "lua/BuiltinScripts.h"

namespace velmor {

std::optional<std::string> BuiltinScripts::find(std::string_view name) const {
    if (auto it = _added.find(name); it != _added.end())
        return it->second;
    if (!_withCompiledIn)
        return std::nullopt;
    int count = 0;
    const CompiledScript *scripts = compiledScripts(&count);
    for (int i = 0; i < count; ++i)
        if (name == scripts[i].name)
            return std::string(scripts[i].text, scripts[i].size);
    return std::nullopt;
}

// Adding a name again replaces its earlier text.
void BuiltinScripts::add(std::string name, std::string text) {
    _added[std::move(name)] = std::move(text);
}

} // namespace velmor
