#pragma once
// Runs the built velmor-pack, so its entry point and exit codes are covered too.

#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace velmor::test {

struct PackRun {
    int status;
    std::string out, err;
};

// `args` are shell words; stdout and stderr go through files in `dir`, removed afterwards.
inline PackRun runPack(const TempDir &dir, const std::string &args) {
    std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::string command =
        std::string(VELMOR_BIN_DIR) + "/velmor-pack " + args + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    PackRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

} // namespace velmor::test
