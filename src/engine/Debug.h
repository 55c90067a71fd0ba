#pragma once
// The engine log: three severities to standard error, plus a log-message notification that
// listeners (exception log, debug console) subscribe to.
//
// Main thread only, like every engine call. Listeners run synchronously inside the log call.

#include <functional>
#include <string>
#include <string_view>

namespace velmor::engine {

enum class LogType { Error, Assert, Warning, Log, Exception };

const char *logTypeName(LogType type);

class Debug {
public:
    using Listener =
        std::function<void(const std::string &text, const std::string &stackTrace, LogType type)>;
    using Output = std::function<void(LogType type, const std::string &text)>;

    static void Log(std::string_view text);
    static void LogWarning(std::string_view text);
    static void LogError(std::string_view text);
    static void LogException(std::string_view text, std::string_view stackTrace);
    static void write(LogType type, std::string_view text, std::string_view stackTrace = {});

    // Returns an id for unsubscribe; ids are never reused.
    static int subscribe(Listener listener);
    static void unsubscribe(int id);

    // Replaces the standard-error writer (tests capture lines with it); an empty function
    // restores the default.
    static void setOutput(Output output);
};

} // namespace velmor::engine
