#pragma once
// The framework's own levelled log. Safe to call from any thread: the line is composed under the
// builder's lock and the output hook is called outside it, on the logging thread, so a hook must
// accept calls from any thread. Without a hook the bare message goes to standard output.
//
// Repeats are rate-limited, so a peer sending a stream of bad frames cannot flood the log: of the
// lines of one kind (the same text, or the same message before an error's own text) at most
// REPEAT_BURST pass in a second; the rest are counted, and once that second is over one line
// "... N more like this in the last second" says how many were left out. The summary is written
// by the next line logged after the second, or by flushRepeats(), which the engine glue calls
// every frame. Setting the output hook, or another framework clock (base/Clock.h), starts afresh.

#include <cstdint>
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
    static constexpr int REPEAT_BURST = 5;
    static constexpr std::int64_t REPEAT_WINDOW_MS = 1000;
    // Kinds of line followed at once; lines of further kinds pass unfollowed.
    static constexpr std::size_t MAX_REPEAT_KINDS = 256;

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
    // Writes the summaries of the repeat windows that are over.
    static void flushRepeats();

    // The stack text of an error: its kind, then each nested cause on its own line.
    static std::string stackTrace(const std::exception &e);
    // "H:M:ms-> " of now, without leading zeros.
    static std::string prefix();

private:
    // kind: what makes two lines repeats of each other.
    static void write(LoggerLevel level, std::string_view msg, std::string_view kind);
    static void emit(LoggerLevel level, std::string_view msg);
};

} // namespace velmor::client
