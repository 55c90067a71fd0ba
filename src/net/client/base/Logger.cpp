#include "net/client/base/Logger.h"

#include "net/client/base/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor::client {
namespace {

struct RepeatWindow {
    std::int64_t start = 0;
    int shown = 0;
    int suppressed = 0;
    LoggerLevel level = LoggerLevel::INFO;
};

struct LoggerState {
    std::mutex repeatLock; // guards windows and windowsClock
    std::unordered_map<std::string, RepeatWindow> windows;
    // The framework clock the windows were opened on; held, so its address is never reused.
    std::shared_ptr<engine::Clock> windowsClock;
    std::mutex builderLock; // guards sb
    std::string sb = std::string(Logger::BUILDER_CAPACITY, ' ');
    std::mutex hookLock; // guards loggerPrint and threadStack
    std::shared_ptr<const Logger::Print> loggerPrint;
    std::string threadStack;
    std::mutex stdoutLock;
};

// Never destroyed: threads may still log while the program's statics are torn down.
LoggerState &state() {
    static LoggerState *s = new LoggerState;
    return *s;
}

std::string demangle(const char *name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? text.get() : name;
}

void appendCauses(std::string &out, const std::exception &e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &cause) {
        out += "\n  caused by ";
        out += demangle(typeid(cause).name());
        out += ": ";
        out += cause.what();
        appendCauses(out, cause);
    } catch (...) {
        out += "\n  caused by an unknown error";
    }
}

} // namespace

const char *toString(LoggerLevel level) {
    switch (level) {
    case LoggerLevel::DEBUG:
        return "DEBUG";
    case LoggerLevel::INFO:
        return "INFO";
    case LoggerLevel::WARN:
        return "WARN";
    case LoggerLevel::ERROR:
        return "ERROR";
    case LoggerLevel::TRACE:
        return "TRACE";
    }
    return "INFO";
}

std::string Logger::prefix() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
           std::to_string(millis) + "-> ";
}

namespace {

using Summary = std::pair<LoggerLevel, std::string>;

// Under repeatLock: milliseconds of the framework clock; windows opened on another clock (a test
// put in its own, or took it out) are forgotten.
std::int64_t windowTime(LoggerState &s) {
    std::shared_ptr<engine::Clock> clock = frameworkClock();
    if (clock != s.windowsClock) {
        s.windows.clear();
        s.windowsClock = clock;
    }
    return std::llround(clock->now() * 1000);
}

std::string summaryText(int suppressed) {
    return "... " + std::to_string(suppressed) + " more like this in the last second";
}

// Under repeatLock: takes the windows that are over out of the map, with their summaries.
void collectEnded(LoggerState &s, std::int64_t now, std::vector<Summary> &summaries) {
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (now - it->second.start < Logger::REPEAT_WINDOW_MS) {
            ++it;
            continue;
        }
        if (it->second.suppressed > 0)
            summaries.emplace_back(it->second.level, summaryText(it->second.suppressed));
        it = s.windows.erase(it);
    }
}

} // namespace

void Logger::write(LoggerLevel level, std::string_view msg, std::string_view kind) {
    auto &s = state();
    std::vector<Summary> summaries;
    bool pass;
    {
        std::lock_guard lock(s.repeatLock);
        std::int64_t now = windowTime(s);
        collectEnded(s, now, summaries);
        auto it = s.windows.find(std::string(kind));
        if (it == s.windows.end() && s.windows.size() < MAX_REPEAT_KINDS)
            it = s.windows.try_emplace(std::string(kind), RepeatWindow{now, 0, 0, level}).first;
        // Past the most kinds followed in one second, new kinds pass unfollowed: distinct lines
        // are no flood, and the kinds a peer can repeat are already followed.
        pass = it == s.windows.end() || it->second.shown < REPEAT_BURST;
        if (it != s.windows.end()) {
            RepeatWindow &window = it->second;
            if (pass)
                ++window.shown;
            else
                ++window.suppressed;
            window.level = level;
        }
    }
    for (const auto &[summaryLevel, text] : summaries)
        emit(summaryLevel, text);
    if (pass)
        emit(level, msg);
}

void Logger::flushRepeats() {
    auto &s = state();
    std::vector<Summary> summaries;
    {
        std::lock_guard lock(s.repeatLock);
        collectEnded(s, windowTime(s), summaries);
    }
    for (const auto &[level, text] : summaries)
        emit(level, text);
}

void Logger::emit(LoggerLevel level, std::string_view msg) {
    auto &s = state();
    std::shared_ptr<const Print> hook;
    {
        std::lock_guard lock(s.hookLock);
        hook = s.loggerPrint;
    }
    if (!hook) {
        std::lock_guard lock(s.stdoutLock);
        std::cout << msg << std::endl;
        return;
    }
    std::string line;
    {
        std::lock_guard lock(s.builderLock);
        s.sb.clear();
        s.sb += prefix();
        s.sb += msg;
        line = s.sb;
    }
    (*hook)(level, line);
}

void Logger::debug(std::string_view msg) {
    write(LoggerLevel::DEBUG, msg, msg);
}
void Logger::info(std::string_view msg) {
    write(LoggerLevel::INFO, msg, msg);
}
void Logger::warn(std::string_view msg) {
    write(LoggerLevel::WARN, msg, msg);
}
void Logger::error(std::string_view msg) {
    write(LoggerLevel::ERROR, msg, msg);
}

void Logger::error(const std::exception &e) {
    error(std::string_view{}, e);
}

void Logger::error(std::string_view msg, const std::exception &e) {
    std::string stack = stackTrace(e);
    {
        std::lock_guard lock(state().hookLock);
        state().threadStack = stack;
    }
    std::string text(msg);
    text += e.what();
    text += "\n";
    text += stack;
    // With a message, repeats of one another whatever the error says: a stream of bad frames
    // gives a different text for each. Without one, the error's own text is the kind.
    std::string kind(msg.empty() ? std::string_view(e.what()) : msg);
    write(LoggerLevel::ERROR, text, kind);
}

std::string Logger::stackTrace(const std::exception &e) {
    std::string out = "  at " + demangle(typeid(e).name());
    appendCauses(out, e);
    return out;
}

void Logger::setLoggerPrint(Print hook) {
    {
        std::lock_guard lock(state().hookLock);
        state().loggerPrint = hook ? std::make_shared<const Print>(std::move(hook)) : nullptr;
    }
    std::lock_guard lock(state().repeatLock);
    state().windows.clear();
}

bool Logger::hasLoggerPrint() {
    std::lock_guard lock(state().hookLock);
    return state().loggerPrint != nullptr;
}

std::string Logger::threadStack() {
    std::lock_guard lock(state().hookLock);
    return state().threadStack;
}

} // namespace velmor::client
