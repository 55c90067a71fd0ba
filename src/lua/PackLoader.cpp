/*
 * Looks for a script in three places in turn and names each chunk it reads itself after the place
 * where it was found.
 */
#include "lua/PackLoader.h"

namespace velmor {

PackLoader::PackLoader(std::string luaResDir, std::shared_ptr<const BuiltinScripts> builtin)
    : _luaResDir(std::move(luaResDir)), _builtin(std::move(builtin)) {}

std::string PackLoader::packPath(const std::string &file) const {
    if (!file.empty() && file[0] == '/')
        return file;
    return _luaResDir + "/" + file;
}

std::optional<bind::Script> PackLoader::read(const std::string &name) {
    std::string file = withExtension(name);
    std::string path = packPath(file);
    // The leading '@' makes Lua show the rest as a file name in error messages and tracebacks.
    if (auto bytes = readFile(path))
        return bind::Script{std::move(*bytes), "@" + path};
    if (_builtin)
        if (auto text = _builtin->find("Lua/" + file))
            return bind::Script{std::move(*text), "@Lua/" + file};
    return FileLoader::read(name);
}

std::string PackLoader::searched(const std::string &name) const {
    // Lists the places in the order in which read tries them, with the resource line present even
    // when _builtin is null.
    std::string file = withExtension(name);
    return "\n\tno file '" + packPath(file) + "'\n\tno resource 'Lua/" + file + "'" +
           FileLoader::searched(name);
}

} // namespace velmor
