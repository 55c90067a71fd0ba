/*
 * Finds script files and reads them whole. read() and searched() both go through candidates(), so
 * the places listed after a miss are the ones tried, in the same order.
 */
#include "bind/ScriptLoader.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velmor::bind {

// The match is case-sensitive: "game/ui" becomes "game/ui.lua" and "Main.lua" stays as it is.
std::string FileLoader::withExtension(const std::string &name) {
    static const std::string ext = ".lua";
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        return name;
    return name + ext;
}

std::optional<std::string> FileLoader::readFile(const std::string &path) {
    struct stat st {};
    // Opening a directory as a stream can succeed on some platforms, so anything but a regular
    // file is turned away first.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void FileLoader::addSearchPath(std::string folder) {
    // "scripts//" is stored as "scripts", which lets the duplicate check below match both
    // spellings; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (auto &p : _paths)
        if (p == folder)
            return;
    _paths.push_back(std::move(folder));
}

std::vector<std::string> FileLoader::candidates(const std::string &name) const {
    std::string file = withExtension(name);
    if (!file.empty() && file[0] == '/')
        return {file};
    std::vector<std::string> out;
    for (auto &p : _paths)
        out.push_back(p + "/" + file);
    return out;
}

// The first readable candidate wins, so folders added earlier take precedence.
std::optional<Script> FileLoader::read(const std::string &name) {
    for (auto &path : candidates(name))
        if (auto bytes = readFile(path))
            return Script{std::move(*bytes), "@" + path};
    return std::nullopt;
}

std::string FileLoader::searched(const std::string &name) const {
    std::string out;
    for (auto &path : candidates(name))
        out += "\n\tno file '" + path + "'";
    return out;
}

} // namespace velmor::bind
