/*
 * Holds the application's three folder paths in one shared state, which the setters fill after
 * trimming trailing slashes and the getters return by reference. A setter or useDefaults() must
 * run first, as the paths start out empty.
 */
#include "engine/Paths.h"

#include <cstdlib>

namespace velmor::engine {
namespace {

struct PathState {
    std::string persistent;
    std::string data;
    std::string builtin;
};

// Built on first use, so it is ready even for callers that run during static initialization.
PathState &state() {
    static PathState s;
    return s;
}

// "/data//" becomes "/data", while "/" alone stays as the root.
std::string stripSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

const std::string &Paths::persistentDataPath() {
    return state().persistent;
}
const std::string &Paths::dataPath() {
    return state().data;
}
const std::string &Paths::builtinPath() {
    return state().builtin;
}

void Paths::setPersistentDataPath(std::string path) {
    state().persistent = stripSlash(std::move(path));
}
void Paths::setDataPath(std::string path) {
    state().data = stripSlash(std::move(path));
}
void Paths::setBuiltinPath(std::string path) {
    state().builtin = stripSlash(std::move(path));
}

void Paths::useDefaults() {
    std::string base;
    // A variable that is set but empty counts as unset.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    setPersistentDataPath(base + "/velmor");
    setDataPath(base + "/velmor");
    setBuiltinPath(VELMOR_SHARE_DIR);
}

} // namespace velmor::engine
