#pragma once
// The commands of velmor-pack. Each takes its own name as argv[0] and returns the process exit
// status: 0 on success, 1 when the work failed, 2 for a usage error. A new command is one more
// source file and one more row in the table of Commands.cpp.

#include <string_view>

int runArchiveCommand(int argc, char **argv);
int runListCommand(int argc, char **argv);
int runExtractCommand(int argc, char **argv);
int runIndexCommand(int argc, char **argv);
int runKeygenCommand(int argc, char **argv);

namespace velmor::pack {

struct Command {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);
};

// The commands in the order --help lists them.
const Command *commands(size_t &count);
const Command *findCommand(std::string_view name);

} // namespace velmor::pack
