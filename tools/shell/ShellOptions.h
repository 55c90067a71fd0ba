#pragma once
// The command line of velmor-shell.

#include <optional>
#include <string>
#include <vector>

namespace velmor::shell {

struct ShellOptions {
    std::optional<std::string> persistent, builtin, data, settings, scripts, dev;
    bool fast = false;
    bool window = false;
    int frames = 0;
    double seconds = 0;
    std::string logLevel = "info";
    bool help = false;
    bool version = false;
    bool dumpApi = false;
};

// Parses argv (without the program name); throws std::invalid_argument with a one-line reason.
ShellOptions parseShellOptions(const std::vector<std::string> &args);

extern const char *const SHELL_USAGE;

} // namespace velmor::shell
