/*
 * Turns the settings and command-line limits into the options of the script watchdog.
 * frameBudget() validates the per-call budget, which the caller passes on to watchdogOptions()
 * together with the loop to be quit.
 */
#include "shell/ScriptLimits.h"

#include "engine/FrameLoop.h"
#include "shell/SignalQuit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace velmor::shell {

std::chrono::milliseconds frameBudget(const nlohmann::json &settings) {
    auto it = settings.find(FRAME_BUDGET_KEY);
    if (it == settings.end())
        return std::chrono::milliseconds(0);
    // Whole numbers may be stored as signed or unsigned, and both are accepted; 250.0 is a
    // floating-point value and is refused.
    bool whole = it->is_number_unsigned() || (it->is_number_integer() && *it >= 0);
    if (!whole || it->get<long long>() > MAX_FRAME_BUDGET_MS)
        throw std::invalid_argument(std::string("\"") + FRAME_BUDGET_KEY +
                                    "\" must be a whole number of milliseconds (0 is off)");
    return std::chrono::milliseconds(it->get<long long>());
}

bind::ScriptWatchdog::Options watchdogOptions(const ShellOptions &options,
                                              std::chrono::milliseconds budget,
                                              engine::FrameLoop &loop) {
    using namespace std::chrono;
    bind::ScriptWatchdog::Options out;
    out.callBudget = budget;
    out.stopWhen = [] { return SignalQuit::requested(); };
    if (options.seconds > 0)
        out.stopAt =
            bind::ScriptWatchdog::Clock::now() +
            duration_cast<bind::ScriptWatchdog::Clock::duration>(duration<double>(options.seconds));
    if (options.frames > 0) {
        // 600 frames at 60 per second allow 10000 ms; 30 frames give 500 ms, raised to
        // STUCK_MINIMUM. The inner max keeps a target rate of 0 from dividing by zero.
        auto whole = duration_cast<milliseconds>(duration<double>(
            static_cast<double>(options.frames) / std::max(1, loop.settings().targetFrameRate)));
        out.stuckAfter = std::max(STUCK_MINIMUM, whole);
    }
    // Captures the loop by reference, so the loop must outlive these options and their copies.
    out.onStuck = [&loop] { loop.post([&loop] { loop.requestQuit(); }); };
    return out;
}

} // namespace velmor::shell
