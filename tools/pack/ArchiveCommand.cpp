// velmor-pack archive SRC_DIR OUT [--filter EXTS]
#include "pack/ArchiveWriter.h"
#include "pack/CommandLine.h"
#include "pack/Commands.h"
#include "pack/ProgressBar.h"

#include <cstdio>
#include <filesystem>

namespace {

using namespace velmor::pack;

// Printed as it stands by runCommand. The limits in its last lines repeat in words the constants
// that ArchiveWriter::validate() checks, so a change to either has to be made in both.
constexpr const char *USAGE =
    "usage: velmor-pack archive SRC_DIR OUT [--filter EXTS]\n"
    "\n"
    "Writes the pack archive OUT holding every file below SRC_DIR, named by its path relative\n"
    "to SRC_DIR with '/' separators, in byte order of the names; the data follows the entry\n"
    "table contiguously in the same order. OUT is written to a temporary file and renamed when\n"
    "complete, so a failure leaves no partial archive. An OUT inside SRC_DIR is not packed.\n"
    "\n"
    "  --filter EXTS   leave out files with these extensions, '|'-separated: \".meta|.tmp\"\n"
    "  --help          this text\n"
    "\n"
    "Limits of the format: at most 65535 files, names up to 65535 bytes, and every file and\n"
    "the whole archive below 2 GiB.\n";

// Cuts the filter at each '|' and drops empty pieces. An empty piece would equal the empty result
// of extensionOf() and so exclude files that have no extension.
std::vector<std::string> splitFilter(const std::string &filter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // For ".meta|.tmp" (10 characters) the bar at 5 gives ".meta" and start 6; no further bar is
    // found, so 10 ends ".tmp" and start 11 ends the loop.
    while (start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos)
            bar = filter.size();
        if (bar > start)
            pieces.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    return pieces;
}

int writeArchive(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    std::vector<std::string> excluded;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--filter") {
            if (i + 1 >= args.size())
                throw UsageError("--filter needs a value");
            // Stepping i over the value keeps it from being read as a positional. A second
            // --filter replaces the first list.
            excluded = splitFilter(args[++i]);
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw UsageError("unknown option: " + args[i]);
        } else {
            // A lone "-" lands here too, since the option test asks for more than one character.
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2)
        throw UsageError("expected SRC_DIR and OUT");
    const std::string &src = positional[0];
    const std::string &out = positional[1];

    std::vector<std::string> skipped;
    // Runs before the output's temporary file exists, so that file cannot be listed.
    auto files = ArchiveWriter::collect(src, excluded, out, skipped);
    for (const auto &line : skipped)
        std::fprintf(stderr, "velmor-pack archive: skipped %s\n", line.c_str());
    ProgressBar bar("archive");
    ArchiveWriter::write(files, out, [&](size_t done, size_t total) {
        bar.update(static_cast<int64_t>(done), static_cast<int64_t>(total));
    });
    bar.finish(static_cast<int64_t>(files.size()), static_cast<int64_t>(files.size()));
    std::printf("archive: wrote %s (%zu files, %llu bytes)\n", out.c_str(), files.size(),
                static_cast<unsigned long long>(std::filesystem::file_size(out)));
    return EXIT_OK;
}

} // namespace

int runArchiveCommand(int argc, char **argv) {
    return runCommand("archive", USAGE, argc, argv, writeArchive);
}
