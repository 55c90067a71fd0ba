/*
 * Wraps a command's body so that its exceptions end as one stderr line and an exit status.
 */
#include "pack/CommandLine.h"

#include <cstdio>

namespace velmor::pack {

int runCommand(const char *name, const char *usage, int argc, char **argv,
               const CommandBody &body) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Help is searched for before the body runs, so it also works beside invalid arguments.
    for (const auto &arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return EXIT_OK;
        }
    }
    try {
        // UsageError derives from std::exception, so its handler has to come first.
        return body(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "velmor-pack %s: %s (see --help)\n", name, e.what());
        return EXIT_USAGE;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor-pack %s: %s\n", name, e.what());
        return EXIT_FAILED;
    }
}

} // namespace velmor::pack
