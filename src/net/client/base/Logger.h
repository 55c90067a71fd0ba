#pragma once
// The framework's own levelled log. Safe to call from any thread: the line is composed under the
// builder's lock and the output hook is called outside it, on the logging thread, so a hook must
// accept calls from any thread. Without a hook the bare message goes to standard output.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "net/client/base/LoggerLevel.h"

namespace velmor::client {

class Logger {
public:
    using Print = std::function<void(LoggerLevel level, const std::string &line)>;
    static constexpr std::size_t BUILDER_CAPACITY = 256;

    static void debug(std::string_view msg);
    static void info(std::string_view msg);
    static void warn(std::string_view msg);
    static void error(std::string_view msg);
    // Logs e's message, "\n" and its stack text, and remembers the stack text in threadStack.
    static void error(const std::exception &e);
    // The same with msg put directly in front of e's message.
    static void error(std::string_view msg, const std::exception &e);

    // An empty hook restores the default (bare line on standard output).
    static void setLoggerPrint(Print hook);
    static bool hasLoggerPrint();
    static std::string threadStack();

    // The stack text of an error: its kind, then each nested cause on its own line.
    static std::string stackTrace(const std::exception &e);
    // "H:M:ms-> " of now, without leading zeros.
    static std::string prefix();

private:
    static void write(LoggerLevel level, std::string_view msg);
};

} // namespace velmor::client
