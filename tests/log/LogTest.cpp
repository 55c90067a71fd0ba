/*
 * Exercises the static logging functions, whose switches are static flags shared by the whole
 * process. The fixture turns them all on before and after each test, so a test may leave some off
 * without affecting the next. Calls pass through Log to the engine log, where LogCapture holds
 * each line for checks on severity, markup and text; the colour lookup is tested directly, without
 * the fixture.
 */
#include "log/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace velmor {
namespace {

using engine::LogType;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { setAll(true); }
    void TearDown() override { setAll(true); }
    static void setAll(bool on) {
        Log::IsOpen = Log::IsDebug = Log::IsInfo = Log::IsWarning = on;
        Log::IsError = Log::IsExcept = Log::IsCritical = on;
    }
    test::LogCapture capture;
};

struct LevelCase {
    const char *name;
    std::function<void(const LogContent &)> call;
    const char *tag;
    const char *color;
    LogType severity;
};

// Except and Critical are expected with the severity Log, so in the output only tag and colour set
// them apart from Debug and Info.
const LevelCase LEVELS[] = {
    {"Debug", Log::Debug, "Debug", "#FFFFFF", LogType::Log},
    {"Info", Log::Info, "Info", "#0BCD32", LogType::Log},
    {"Warning", Log::Warning, "Warning", "#DBDB00", LogType::Warning},
    {"Error", Log::Error, "Error", "#D40909", LogType::Error},
    {"Except", Log::Except, "Except", "#0707D2", LogType::Log},
    {"Critical", Log::Critical, "Critical", "#878787", LogType::Log},
};

TEST_F(LogTest, EachLevelStampsTagsColoursAndPicksItsSeverity) {
    for (const auto &c : LEVELS) {
        SCOPED_TRACE(c.name);
        capture.lines.clear();
        c.call("hello world");
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(capture.lines[0].type, c.severity);
        // For Info this builds <color=#0BCD32>, the time, [Info] and the text. The raw string is
        // split so that colour and tag can be put in from the row.
        std::regex shape(std::string("<color=") + c.color + R"(>\d\d:\d\d:\d\d \[)" + c.tag +
                         R"(\] hello world</color>)");
        EXPECT_TRUE(std::regex_match(capture.lines[0].text, shape)) << capture.lines[0].text;
    }
}

TEST_F(LogTest, MasterSwitchSilencesEveryLevel) {
    // The flags of the single levels stay on, so the silence can only come from this one.
    Log::IsOpen = false;
    for (const auto &c : LEVELS)
        c.call("x");
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(LogTest, LevelSwitchSilencesOnlyItsLevel) {
    Log::IsError = false;
    Log::Error("gone");
    Log::Warning("kept");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].type, LogType::Warning);
    EXPECT_NE(capture.lines[0].text.find("kept"), std::string::npos);

    // The remaining five levels; Error was covered above. The pointer lets the loop switch each
    // flag by itself.
    struct SwitchCase {
        const char *name;
        bool *flag;
        std::function<void(const LogContent &)> call;
    } cases[] = {{"Debug", &Log::IsDebug, Log::Debug},
                 {"Info", &Log::IsInfo, Log::Info},
                 {"Warning", &Log::IsWarning, Log::Warning},
                 {"Except", &Log::IsExcept, Log::Except},
                 {"Critical", &Log::IsCritical, Log::Critical}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture.lines.clear();
        *c.flag = false;
        c.call("x");
        EXPECT_TRUE(capture.lines.empty());
        *c.flag = true;
        // The same call with the flag back on shows that the flag caused the silence.
        c.call("x");
        EXPECT_EQ(capture.lines.size(), 1u);
    }
}

TEST_F(LogTest, NullContentLogsTimeAndTagOnly) {
    Log::Error(nullptr);
    // A typed null pointer is a different argument type from nullptr, so both conversions to
    // LogContent are tried.
    const char *nothing = nullptr;
    Log::Error(nothing);
    ASSERT_EQ(capture.lines.size(), 2u);
    // The space after the tag stays even when no content follows it.
    std::regex shape(R"(<color=#D40909>\d\d:\d\d:\d\d \[Error\] </color>)");
    for (auto &line : capture.lines)
        EXPECT_TRUE(std::regex_match(line.text, shape)) << line.text;
}

TEST_F(LogTest, ContentOfAnyKindUsesItsTextForm) {
    Log::Info(42);
    Log::Info(true);
    Log::Info(2.5);
    Log::Info(std::string("str"));
    ASSERT_EQ(capture.lines.size(), 4u);
    // Only the end of each line is compared, which leaves out the time. A bool reads "True" with a
    // capital, and 2.5 has no trailing zeros.
    const char *expected[] = {" [Info] 42</color>", " [Info] True</color>", " [Info] 2.5</color>",
                              " [Info] str</color>"};
    for (size_t i = 0; i < 4; ++i) {
        const std::string &text = capture.lines[i].text;
        std::string tail = expected[i];
        // The sizes are unsigned, so the subtraction below would wrap round for a text shorter
        // than the tail.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}

// Values outside the known levels, here 99 and -1, fall back to the grey that normal and critical
// also use.
TEST(LogColor, UnknownLevelsShareTheGreyOfNormal) {
    EXPECT_STREQ(Log::colorOf(Log::normal), "#878787");
    EXPECT_STREQ(Log::colorOf(Log::critical), "#878787");
    EXPECT_STREQ(Log::colorOf(99), "#878787");
    EXPECT_STREQ(Log::colorOf(-1), "#878787");
}

} // namespace
} // namespace velmor
