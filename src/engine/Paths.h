#pragma once
// Paths of the application's files, set once at start-up from the command line.
// persistentDataPath: writable storage that survives restarts (no trailing slash).
// dataPath: the application's data folder. builtinPath: the files packed with the application
// (version.txt, Pack.byte, Android/...), read through the download object or directly.

#include <string>

namespace velmor::engine {

class Paths {
public:
    static const std::string &persistentDataPath();
    static const std::string &dataPath();
    static const std::string &builtinPath();

    static void setPersistentDataPath(std::string path);
    static void setDataPath(std::string path);
    static void setBuiltinPath(std::string path);

    // Defaults: $XDG_DATA_HOME/velmor (or ~/.local/share/velmor) for persistent data, the
    // installed share folder for built-in files, and the persistent path for data.
    static void useDefaults();
};

} // namespace velmor::engine
