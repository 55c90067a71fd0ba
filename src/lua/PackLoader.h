#pragma once
// The pack-first script loader of packaged mode. For a name n (".lua" appended when missing):
//   1. a rooted n is read where it points, any other from "{luaResDir}/{n}";
//   2. else the built-in resource "Lua/{n}";
//   3. else the default file lookup over the search folders.

#include "bind/ScriptLoader.h"
#include "lua/BuiltinScripts.h"

#include <memory>
#include <string>

namespace velmor {

class PackLoader : public bind::FileLoader {
public:
    PackLoader(std::string luaResDir, std::shared_ptr<const BuiltinScripts> builtin);

    std::optional<bind::Script> read(const std::string &name) override;
    std::string searched(const std::string &name) const override;

private:
    std::string packPath(const std::string &file) const;

    std::string _luaResDir;
    std::shared_ptr<const BuiltinScripts> _builtin;
};

} // namespace velmor
