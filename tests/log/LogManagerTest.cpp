/*
 * Checks how the log service turns exceptions reported through engine::Debug into records in one
 * file under the persistent data path. The fixture sets that path before a test first asks for the
 * instance, because creating it is what makes the directory and the file, and destroys the
 * instance afterwards so the next test starts anew.
 */
#include "log/LogManager.h"

#include "engine/Debug.h"
#include "engine/Paths.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;
using engine::Debug;
using engine::LogType;

// Binary mode keeps the bytes as written, which the newline and encoding checks rely on. A file
// that cannot be opened reads as an empty string.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogManagerTest : public ::testing::Test {
protected:
    void SetUp() override { engine::Paths::setPersistentDataPath(dir.str()); }
    void TearDown() override { LogManager::DestroyInstance(); }

    fs::path logFile() const { return dir.path() / "Log" / "loomerrorlog.txt"; }

    test::TempDir dir;
    test::LogCapture capture;
};

TEST_F(LogManagerTest, InitCreatesTheEmptyFileAndLogsTheDirectory) {
    LogManager &manager = LogManager::GetInstance();
    EXPECT_EQ(manager.logFilePath, dir.str() + "/Log/loomerrorlog.txt");
    ASSERT_TRUE(fs::exists(logFile()));
    EXPECT_EQ(fs::file_size(logFile()), 0u);
    ASSERT_FALSE(capture.lines.empty());
    EXPECT_EQ(capture.lines[0].type, LogType::Error);
    EXPECT_EQ(capture.lines[0].text, dir.str() + "/Log");
}

TEST_F(LogManagerTest, OnlyExceptionsAreWrittenInArrivalOrder) {
    LogManager::GetInstance();
    capture.lines.clear();
    Debug::LogException("first failure", "at A\n");
    Debug::LogError("an error");
    Debug::LogWarning("a warning");
    Debug::Log("plain");
    Debug::LogException("second failure", "at B\n");

    std::string text = readFile(logFile());
    // A record is time stamp, message and trace with nothing between them, then a newline. The
    // trace "at A\n" brings its own newline, hence two in a row. regex_match must cover the whole
    // text, so an error, warning or plain line in the file would fail it.
    std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dfirst failureat A\n\n)"
                     R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dsecond failureat B\n\n)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;

    int notices = 0;
    for (auto &line : capture.lines) {
        if (line.text == LogManager::EXCEPTION_NOTICE) {
            ++notices;
            EXPECT_EQ(line.type, LogType::Error);
        }
    }
    EXPECT_EQ(notices, 2);
}

TEST_F(LogManagerTest, RecordsOfEarlierRunsAreKept) {
    LogManager::GetInstance();
    Debug::LogException("run one", "");
    LogManager::DestroyInstance();
    // No instance exists at this point, so this message must not turn up in the file, even after
    // the restart.
    Debug::LogException("while stopped", "");

    LogManager::GetInstance();
    Debug::LogException("run two", "");
    std::string text = readFile(logFile());
    size_t one = text.find("run one");
    size_t two = text.find("run two");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    // Finding both runs in order shows that a new instance appends to the file and does not
    // truncate it.
    EXPECT_LT(one, two);
    EXPECT_EQ(text.find("while stopped"), std::string::npos);
}

TEST_F(LogManagerTest, UnwritableDirectoryFailsInitAndLeavesAServiceThatDoesNotListen) {
    // A regular file where the persistent data path should be: no folder can be made inside.
    fs::path blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    engine::Paths::setPersistentDataPath(blocker.string());

    EXPECT_THROW(LogManager::GetInstance(), std::exception);
    // Creation comes before Init, so the object stays reachable through instance() although its
    // set-up threw.
    EXPECT_TRUE(LogManager::HasInstance());
    EXPECT_FALSE(LogManager::instance().isListening());
    EXPECT_TRUE(
        capture.contains("Create Directory " + blocker.string() + "/Log Error! Exception = "));
    EXPECT_NO_THROW(Debug::LogException("dropped", ""));
}

TEST_F(LogManagerTest, AWriteFailureIsSwallowed) {
    LogManager::GetInstance();
    fs::remove(logFile());
    // A directory in the file's place makes opening it for writing fail on the next record.
    fs::create_directory(logFile());
    EXPECT_NO_THROW(Debug::LogException("lost", "trace"));
    EXPECT_TRUE(fs::is_directory(logFile()));
}

TEST_F(LogManagerTest, RecordsAreWrittenAsUtf8WithoutAByteOrderMark) {
    LogManager::GetInstance();
    Debug::LogException("异常 ünïcode", "栈");
    std::string text = readFile(logFile());
    ASSERT_GE(text.size(), 3u);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(text.find("异常 ünïcode栈\n"), std::string::npos);
}

} // namespace
} // namespace velmor
