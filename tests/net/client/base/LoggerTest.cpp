#include "net/client/base/Logger.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace velmor::client {
namespace {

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
    EXPECT_EQ(body.rfind("Connection errorouter\n", 0), 0u) << body;
    EXPECT_NE(body.find("caused by std::runtime_error: inner"), std::string::npos) << body;
    EXPECT_NE(Logger::threadStack().find("inner"), std::string::npos);
    EXPECT_EQ(body.substr(body.find('\n') + 1), Logger::threadStack());
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Logger::info("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto &thread : threads)
        thread.join();
    ASSERT_EQ(captured.lines.size(), 1600u);
    std::regex whole(R"(\d+:\d+:\d+-> t\d-\d+)");
    for (const auto &[level, line] : captured.lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

} // namespace
} // namespace velmor::client
