/*
 * Drives the reporter and reads the outcome back from the static CrashReport state and from the
 * JSON files written under the persistent data path. The fixture points that path at a fresh
 * temporary directory and resets CrashReport before and after each test, because its state would
 * otherwise carry over. The crash case dies in a child process, so the parent can judge it only by
 * the file left on disk.
 */
#include "log/ExceptionReporter.h"

#include "engine/Paths.h"
#include "log/CrashReport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmor {
namespace {

namespace fs = std::filesystem;

// A missing directory counts as no reports, since directory_iterator would throw on it.
std::vector<fs::path> reports(const fs::path &root) {
    std::vector<fs::path> found;
    fs::path directory = root / CrashReport::REPORT_DIRECTORY;
    if (!fs::exists(directory))
        return found;
    for (auto &entry : fs::directory_iterator(directory))
        found.push_back(entry.path());
    return found;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExceptionReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CrashReport::reset();
        engine::Paths::setPersistentDataPath(dir.str());
    }
    void TearDown() override { CrashReport::reset(); }
    test::TempDir dir;
};

TEST_F(ExceptionReporterTest, CallsBeforeInitDoNothing) {
    ExceptionReporter reporter;
    reporter.setUserID("u-1");
    reporter.AddUserValue("room", "42");
    EXPECT_FALSE(reporter.bInit);
    EXPECT_FALSE(CrashReport::isInitialized());
    EXPECT_EQ(CrashReport::userId(), "");
    EXPECT_TRUE(CrashReport::sceneData().empty());
}

TEST_F(ExceptionReporterTest, AfterInitUserIdAndValuesReachReports) {
    ExceptionReporter reporter;
    reporter.init("android-app-id-123", "ios-app-id");
    EXPECT_TRUE(reporter.bInit);
    EXPECT_TRUE(CrashReport::isInitialized());
    reporter.setUserID("player-7");
    reporter.AddUserValue("room", "42");
    // The same key is set twice, so the report has to show the later value, 43.
    reporter.AddUserValue("room", "43");

    std::string path = CrashReport::writeReport("manual");
    ASSERT_FALSE(path.empty());
    auto report = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(report["reason"], "manual");
    EXPECT_EQ(report["userId"], "player-7");
    EXPECT_EQ(report["sceneData"]["room"], "43");
    // Searching the raw text finds the app id under whatever key it might have been written.
    EXPECT_EQ(readFile(path).find("android-app-id-123"), std::string::npos);
}

TEST_F(ExceptionReporterTest, UncaughtExceptionWritesAReportBeforeTheProcessEnds) {
    EXPECT_DEATH(
        {
            ExceptionReporter reporter;
            reporter.init("android-app-id-123", "");
            reporter.setUserID("player-9");
            reporter.AddUserValue("table", "blue");
            std::thread([] { throw std::runtime_error("dealer fell over"); }).join();
        },
        "");
    auto found = reports(dir.path());
    ASSERT_EQ(found.size(), 1u);
    std::string text = readFile(found[0]);
    auto report = nlohmann::json::parse(text);
    EXPECT_EQ(report["reason"], "uncaught exception: dealer fell over");
    EXPECT_EQ(report["userId"], "player-9");
    EXPECT_EQ(report["sceneData"]["table"], "blue");
    EXPECT_EQ(text.find("android-app-id-123"), std::string::npos);
}

} // namespace
} // namespace velmor
