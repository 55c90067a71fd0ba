// velmor-pack extract ARCHIVE DIR
#include "pack/CommandLine.h"
#include "pack/Commands.h"
#include "pack/ProgressBar.h"

#include "net/client/base/Logger.h"
#include "update/FilePack20.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using namespace velmor::pack;
using velmor::client::FilePack20;
using velmor::client::PackMode;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

constexpr const char *USAGE =
    "usage: velmor-pack extract ARCHIVE DIR\n"
    "\n"
    "Unpacks the pack archive into DIR (created when missing) with the client's own reader, on\n"
    "its background thread, showing a progress bar when stderr is a terminal. Entries that\n"
    "would land outside DIR, repeated names and ranges outside the archive stop the unpack with\n"
    "an error; files written before the error stay.\n"
    "\n"
    "  --help   this text\n";

int extractArchive(const std::vector<std::string> &args) {
    if (args.size() != 2)
        throw UsageError("expected ARCHIVE and DIR");
    const std::string &archive = args[0];
    const std::string &dir = args[1];
    // Checked first so that a mistyped archive does not leave an empty target folder behind.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archive, ec))
        throw std::runtime_error(archive + ": no such file");

    // The unpack logs its failure through the framework logger, whose default output is stdout;
    // the reason is printed once, below, on stderr instead.
    velmor::client::Logger::setLoggerPrint([](velmor::client::LoggerLevel, const std::string &) {});
    FilePack20 pack(archive, PackMode::Read);
    ProgressBar bar("extract");
    pack.UnPackFileSyn(dir);
    while (!pack.Complete()) {
        bar.update(pack.currenFile(), pack.totalFile());
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    bar.finish(pack.currenFile(), pack.totalFile());
    if (!pack.Error().empty())
        throw std::runtime_error(pack.Error());
    std::printf("extract: wrote %d files into %s\n", pack.currenFile(), dir.c_str());
    return EXIT_OK;
}

} // namespace

int runExtractCommand(int argc, char **argv) {
    return runCommand("extract", USAGE, argc, argv, extractArchive);
}
