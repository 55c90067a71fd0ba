#pragma once
// What every velmor-pack command shares: its arguments as strings, --help, and one line on
// stderr for a failure ("velmor-pack NAME: reason").

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::pack {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using CommandBody = std::function<int(const std::vector<std::string> &args)>;

// Prints `usage` for --help; otherwise runs `body` with the arguments after argv[0], turning a
// UsageError into exit status 2 and any other error into exit status 1.
int runCommand(const char *name, const char *usage, int argc, char **argv, const CommandBody &body);

} // namespace velmor::pack
