#pragma once
// What the shell holds the scripts to, for the script watchdog: the per-call budget of the
// settings key "script_frame_budget_ms" (0 or absent: off), the quit signals, the --seconds
// limit (a script still running then is interrupted and the quit follows) and the --frames
// limit (a single call that runs longer than the whole run would at the target frame rate, and
// at least STUCK_MINIMUM, is taken as stuck: interrupted, and the shell quits).

#include "bind/ScriptWatchdog.h"
#include "shell/ShellOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>

namespace velmor::engine {
class FrameLoop;
}

namespace velmor::shell {

inline constexpr const char *FRAME_BUDGET_KEY = "script_frame_budget_ms";
inline constexpr std::chrono::milliseconds STUCK_MINIMUM{1000};
// The largest budget accepted: a day; anything longer is a mistake in the file.
inline constexpr long long MAX_FRAME_BUDGET_MS = 24LL * 3600 * 1000;

// The budget from the provisioned settings; throws std::invalid_argument for a value that is not
// a whole number from 0 to MAX_FRAME_BUDGET_MS.
std::chrono::milliseconds frameBudget(const nlohmann::json &settings);

// Quit requests (signals, a stuck script) reach the loop through its thread-safe post().
bind::ScriptWatchdog::Options watchdogOptions(const ShellOptions &options,
                                              std::chrono::milliseconds budget,
                                              engine::FrameLoop &loop);

} // namespace velmor::shell
