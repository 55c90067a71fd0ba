/*
 * Checks what the logger writes by putting a print hook in its place of output. The fixture
 * installs the hook before a test and removes it afterwards, because the hook is shared by the
 * whole process; in between, each line lands with its level in one captured list. The tests then
 * cut off the time prefix, which ends in "-> ", and compare the rest. The tests of repeated lines
 * also move a manual clock, so a second passes without waiting.
 */
#include "net/client/base/Logger.h"

#include "support/ManualNetClock.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmor::client {
namespace {

// Lines as the hook received them, in order of arrival. The lock is there because the hook runs on
// whichever thread is logging.
struct Captured {
    std::mutex lock;
    std::vector<std::pair<LoggerLevel, std::string>> lines;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLoggerPrint([this](LoggerLevel level, const std::string &line) {
            std::lock_guard guard(captured.lock);
            captured.lines.emplace_back(level, line);
        });
    }
    // The hook holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { Logger::setLoggerPrint(nullptr); }
    Captured captured;
};

TEST(LoggerDefaultTest, WithoutHookWritesTheBareLine) {
    Logger::setLoggerPrint(nullptr);
    testing::internal::CaptureStdout();
    Logger::info("a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n");
}

TEST_F(LoggerTest, HookGetsLevelAndPrefixedLine) {
    Logger::warn("a");
    Logger::debug("d");
    Logger::info("i");
    Logger::error("e");
    ASSERT_EQ(captured.lines.size(), 4u);
    EXPECT_EQ(captured.lines[0].first, LoggerLevel::WARN);
    EXPECT_EQ(captured.lines[1].first, LoggerLevel::DEBUG);
    EXPECT_EQ(captured.lines[2].first, LoggerLevel::INFO);
    EXPECT_EQ(captured.lines[3].first, LoggerLevel::ERROR);
    // hour:minute:millisecond without leading zeros
    EXPECT_TRUE(
        std::regex_match(captured.lines[0].second,
                         std::regex(R"(([1-9]?[0-9]):([1-5]?[0-9]):([1-9]?[0-9]{0,2})-> a)")))
        << captured.lines[0].second;
}

// An exception nested in another must show up whole: the outer text follows the message, the inner
// one comes in the stack part below it.
TEST_F(LoggerTest, ErrorWithExceptionComposesMessageAndStack) {
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            std::throw_with_nested(std::logic_error("outer"));
        }
    } catch (const std::exception &e) {
        Logger::error("Connection error", e);
    }
    ASSERT_EQ(captured.lines.size(), 1u);
    const std::string &line = captured.lines[0].second;
    auto body = line.substr(line.find("-> ") + 3);
    // The exception text is joined to the message with no separator, hence "errorouter"; a caller
    // who wants a gap puts it into the message, as "bad " does further down.
    EXPECT_EQ(body.rfind("Connection errorouter\n", 0), 0u) << body;
    EXPECT_NE(body.find("caused by std::runtime_error: inner"), std::string::npos) << body;
    EXPECT_NE(Logger::threadStack().find("inner"), std::string::npos);
    // Everything after the first newline is the stack, and threadStack still returns that same
    // text once the call is over.
    EXPECT_EQ(body.substr(body.find('\n') + 1), Logger::threadStack());
}

// All 8 x 200 = 1600 texts differ, so none is held back as a repeat and the count must be exact. A
// line torn by another thread would fail the pattern.
TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Logger::info("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    // After the joins no thread logs any more, so the list can be read without its lock.
    for (auto &thread : threads)
        thread.join();
    ASSERT_EQ(captured.lines.size(), 1600u);
    std::regex whole(R"(\d+:\d+:\d+-> t\d-\d+)");
    for (const auto &[level, line] : captured.lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// Moves the framework clock, which the repeat windows run on, to `ms` milliseconds.
void setTime(velmor::test::ManualNetClock &time, std::int64_t ms) {
    // The clock moves by a difference in seconds: from 1.0 s, a target of 1500 ms advances it by
    // 0.5.
    time.advance(static_cast<double>(ms) / 1000 - time.now());
}

// Of one kind of line, five pass within a second and the others are only counted; the next line
// logged after that second first brings out the summary. Eight times "a" at 0 and "b" at 1000 thus
// give five "a", "... 3 more" and "b".
TEST_F(LoggerTest, RepeatsBeyondTheBurstAreCountedAndSummedUpOnceTheSecondIsOver) {
    struct Step {
        std::int64_t at; // milliseconds
        std::string text;
        bool withError;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> expected; // the lines written, without their prefix
    };
    auto same = [](int n, std::int64_t at, const std::string &text) {
        return std::vector<Step>(n, Step{at, text, false});
    };
    auto join = [](std::vector<Step> a, const std::vector<Step> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> fiveA(5, "a");
    auto plus = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In the last case the message "bad " alone makes the kind, not the error text. The error at
    // 999 still counts, giving 8 - 5 = 3 left out, while the line at 1000 already finds the second
    // over.
    const Case cases[] = {
        {"a burst passes whole", same(5, 0, "a"), fiveA},
        {"the rest is summed up by the next line after the second",
         join(same(8, 0, "a"), {{1000, "b", false}}),
         plus(fiveA, {"... 3 more like this in the last second", "b"})},
        {"a new second lets the kind through again", join(same(6, 0, "a"), same(2, 1500, "a")),
         plus(fiveA, {"... 1 more like this in the last second", "a", "a"})},
        {"distinct lines are no repeats",
         {{0, "a", false},
          {0, "b", false},
          {0, "c", false},
          {0, "d", false},
          {0, "e", false},
          {0, "f", false},
          {0, "g", false}},
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"errors of one message are repeats whatever the error says",
         {{0, "1", true},
          {0, "2", true},
          {0, "3", true},
          {0, "4", true},
          {0, "5", true},
          {0, "6", true},
          {0, "7", true},
          {999, "8", true},
          {1000, "x", false}},
         {"bad 1", "bad 2", "bad 3", "bad 4", "bad 5", "... 3 more like this in the last second",
          "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        velmor::test::ManualNetClock time; // a fresh clock: no window is open
        {
            std::lock_guard guard(captured.lock);
            captured.lines.clear();
        }
        for (const Step &step : c.steps) {
            setTime(time, step.at);
            if (step.withError)
                Logger::error("bad ", std::runtime_error(step.text));
            else
                Logger::warn(step.text);
        }
        std::vector<std::string> written;
        for (const auto &[level, line] : captured.lines) {
            std::string text = line.substr(line.find("-> ") + 3);
            // Lines with an error go on with its stack after the newline; only the first row is
            // compared.
            written.push_back(text.substr(0, text.find('\n')));
        }
        EXPECT_EQ(written, c.expected);
    }
}

// Nine errors leave 9 - 5 = 4 uncounted in the output. A flush at 0 must not close the running
// second early, and the second flush at 1000 finds nothing left to report.
TEST_F(LoggerTest, FlushWritesTheSummaryWithTheLevelOfTheLinesLeftOut) {
    velmor::test::ManualNetClock time;
    for (int i = 0; i < 9; ++i)
        Logger::error("same");
    Logger::flushRepeats();
    EXPECT_EQ(captured.lines.size(), 5u) << "nothing to sum up before the second is over";
    setTime(time, 1000);
    Logger::flushRepeats();
    Logger::flushRepeats();
    ASSERT_EQ(captured.lines.size(), 6u) << "one summary";
    EXPECT_EQ(captured.lines.back().first, LoggerLevel::ERROR);
    EXPECT_NE(captured.lines.back().second.find("-> ... 4 more like this in the last second"),
              std::string::npos);
}

} // namespace
} // namespace velmor::client
