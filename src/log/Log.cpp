/*
 * Builds one coloured line per message and passes it to the engine log. The level methods differ
 * just in the switch, tag and level they give to write, which does all the work. A message needs
 * both its own level's switch and IsOpen to get through.
 */
#include "log/Log.h"

#include "engine/Debug.h"

#include <cstdio>
#include <ctime>

namespace velmor {
namespace {

const char *const DEFAULT_COLOR = "#878787";

std::string clockText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

} // namespace

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as "0.3". A float is widened
// first, so 0.1f prints as "0.100000001490116".
std::string LogContent::floatText(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

const char *Log::colorOf(int level) {
    switch (level) {
    case debug:
        return "#FFFFFF";
    case info:
        return "#0BCD32";
    case warning:
        return "#DBDB00";
    case error:
        return "#D40909";
    case except:
        return "#0707D2";
    // Besides normal and unknown values, critical lands here too, as it has no case of its own.
    default:
        return DEFAULT_COLOR;
    }
}

void Log::Debug(const LogContent &content) {
    write(IsDebug, " [Debug] ", debug, content);
}
void Log::Info(const LogContent &content) {
    write(IsInfo, " [Info] ", info, content);
}
void Log::Warning(const LogContent &content) {
    write(IsWarning, " [Warning] ", warning, content);
}
void Log::Error(const LogContent &content) {
    write(IsError, " [Error] ", error, content);
}
void Log::Except(const LogContent &content) {
    write(IsExcept, " [Except] ", except, content);
}
void Log::Critical(const LogContent &content) {
    write(IsCritical, " [Critical] ", critical, content);
}

// Info("ready") at five past nine gives the text "09:05:00 [Info] ready"; the spaces around the
// tag come from the callers.
void Log::write(bool enabled, std::string_view tag, int level, const LogContent &content) {
    if (!enabled)
        return;
    std::string text = clockText();
    text += tag;
    text += content.text();
    if (!IsOpen)
        return;
    std::string line = "<color=";
    line += colorOf(level);
    line += ">";
    line += text;
    line += "</color>";
    if (level == warning) {
        engine::Debug::LogWarning(line);
    } else if (level == error) {
        engine::Debug::LogError(line);
    } else {
        // Levels without an engine call of their own, except and critical among them, go out as
        // ordinary messages.
        engine::Debug::Log(line);
    }
}

} // namespace velmor
