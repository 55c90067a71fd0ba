#pragma once
// Runs the built velmor-pack, so its entry point and exit codes are covered too.

#include "support/ChildProcess.h"

#include <string>

namespace velmor::test {

using PackRun = ProgramRun;

// `args` are shell words.
inline PackRun runPack(const std::string &args) {
    return runCommand(std::string(VELMOR_BIN_DIR) + "/velmor-pack " + args);
}

} // namespace velmor::test
