#pragma once
// The shell's levelled log facade: stamps each message with the local time and a level tag,
// wraps it in a rich-text colour tag and hands it to the engine log.
//
// Main thread only. The switches are plain statics without a lock, like the engine log itself.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmor {

// Any value a caller hands to the log, turned into its text form once.
class LogContent {
public:
    LogContent(std::nullptr_t) {}
    LogContent(const char *text) : _text(text ? text : "") {}
    LogContent(std::string_view text) : _text(text) {}
    LogContent(const std::string &text) : _text(text) {}
    LogContent(bool value) : _text(value ? "True" : "False") {}
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>) LogContent(T value)
        : _text(numberText(value)) {}

    const std::string &text() const { return _text; }

private:
    template <class T> static std::string numberText(T value) {
        if constexpr (std::is_same_v<T, char>) {
            return std::string(1, value);
        } else if constexpr (std::is_floating_point_v<T>) {
            return floatText(static_cast<double>(value));
        } else {
            return std::to_string(value);
        }
    }
    static std::string floatText(double value);

    std::string _text;
};

class Log {
public:
    enum LEVEL {
        normal = 0,
        debug = 1,
        info = 2,
        warning = 3,
        error = 4,
        except = 5,
        critical = 6
    };

    static inline bool IsOpen = true;
    static inline bool IsDebug = true;
    static inline bool IsInfo = true;
    static inline bool IsWarning = true;
    static inline bool IsError = true;
    static inline bool IsExcept = true;
    static inline bool IsCritical = true;

    static void Debug(const LogContent &content);
    static void Info(const LogContent &content);
    static void Warning(const LogContent &content);
    static void Error(const LogContent &content);
    static void Except(const LogContent &content);
    static void Critical(const LogContent &content);

    // The rich-text colour of a level; unknown levels share the grey of `normal`.
    static const char *colorOf(int level);

private:
    static void write(bool enabled, std::string_view tag, int level, const LogContent &content);
};

} // namespace velmor
