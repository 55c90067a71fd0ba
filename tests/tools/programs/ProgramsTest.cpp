// What every program of the build answers the same way: --version and --help.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "support/ChildProcess.h"

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome runProgram(const std::string &program, const std::string &args) {
    std::string command = std::string(VELMOR_BIN_DIR) + "/" + program + " " + args + " 2>/dev/null";
    auto run = velmor::test::runCommand(command);
    return {run.status, run.out};
}

const char *const PROGRAMS[] = {"velmor-shell", "velmor-wire", "velmor-pack", "velmor-devserver"};

TEST(ProgramsTest, EveryProgramPrintsItsNameAndVersionOnOneLine) {
    for (const char *program : PROGRAMS) {
        SCOPED_TRACE(program);
        Outcome run = runProgram(program, "--version");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(program) + " " + VELMOR_PROGRAM_VERSION + "\n");
    }
}

TEST(ProgramsTest, EveryProgramAnswersHelpWithItsUsageAndNamesVersionThere) {
    for (const char *program : PROGRAMS) {
        SCOPED_TRACE(program);
        Outcome run = runProgram(program, "--help");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(std::string("usage: ") + program, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
    }
}

// The dev server's --version also takes the content version to serve; only alone, or before
// another option, does it ask for the program's version.
TEST(ProgramsTest, TheDevServersVersionWithAValueIsTheContentVersion) {
    Outcome run = runProgram("velmor-devserver", "--no-media --no-game --config-port 0 --seconds 0 "
                                                 "--version 1.0.7");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("config server listening on"), std::string::npos) << run.out;
    Outcome before = runProgram("velmor-devserver", "--version --no-media");
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, std::string("velmor-devserver ") + VELMOR_PROGRAM_VERSION + "\n");
}

} // namespace
