#include "net/client/base/Logger.h"

#include <chrono>
#include <ctime>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace velmor::client {
namespace {

struct LoggerState {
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

void Logger::write(LoggerLevel level, std::string_view msg) {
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
    write(LoggerLevel::DEBUG, msg);
}
void Logger::info(std::string_view msg) {
    write(LoggerLevel::INFO, msg);
}
void Logger::warn(std::string_view msg) {
    write(LoggerLevel::WARN, msg);
}
void Logger::error(std::string_view msg) {
    write(LoggerLevel::ERROR, msg);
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
    write(LoggerLevel::ERROR, text);
}

std::string Logger::stackTrace(const std::exception &e) {
    std::string out = "  at " + demangle(typeid(e).name());
    appendCauses(out, e);
    return out;
}

void Logger::setLoggerPrint(Print hook) {
    std::lock_guard lock(state().hookLock);
    state().loggerPrint = hook ? std::make_shared<const Print>(std::move(hook)) : nullptr;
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
