#pragma once
// Script resources compiled into the program, named "Lua/<path>.lua" (from src/lua/builtin/ at
// build time). An instance may add entries on top (tests, start-up hooks); added ones win.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class BuiltinScripts {
public:
    explicit BuiltinScripts(bool withCompiledIn = true) : _withCompiledIn(withCompiledIn) {}

    std::optional<std::string> find(std::string_view name) const;
    void add(std::string name, std::string text);

private:
    bool _withCompiledIn;
    std::map<std::string, std::string, std::less<>> _added;
};

struct CompiledScript {
    const char *name;
    const char *text;
    unsigned long size;
};
// Generated at build time.
const CompiledScript *compiledScripts(int *count);

} // namespace velmor
