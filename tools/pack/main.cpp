// velmor-pack: the content build tool. It writes the formats the client reads: pack archives,
// asset indexes and bundles.
#include "pack/Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void printUsage(std::FILE *out) {
    std::fputs("usage: velmor-pack COMMAND [ARGS...]\n"
               "       velmor-pack COMMAND --help\n"
               "       velmor-pack --version\n\ncommands:\n",
               out);
    size_t count = 0;
    // commands() fills in `count`, so it has to run before the loop. Names are padded to nine
    // columns to line up the summaries.
    const auto *list = velmor::pack::commands(count);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(out, "  %-9s %s\n", list[i].name, list[i].summary);
}

} // namespace

int main(int argc, char **argv) {
    // Usage mistakes, here and for an unknown command, go to stderr with status 2; requested help
    // goes to stdout with status 0.
    if (argc < 2) {
        std::fputs("velmor-pack: missing COMMAND (see --help)\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("velmor-pack %s\n", VELMOR_PROGRAM_VERSION);
        return 0;
    }
    const auto *command = velmor::pack::findCommand(argv[1]);
    if (!command) {
        std::fprintf(stderr, "velmor-pack: unknown command '%s' (see --help)\n", argv[1]);
        return 2;
    }
    // Shifted by one so the command finds its own name in argv[0]: "velmor-pack list a.pack"
    // arrives as argc 2 with "list" first.
    return command->run(argc - 1, argv + 1);
}
