#pragma once
// How long one frame's network pump may run. Each client's pump takes queued work until the
// frame's deadline has passed, and always at least one item so every client makes progress; the
// rest waits for the next frame. A flood of server events then costs the frames their network
// budget, never the frame loop itself: quitting, signals and drawing go on.

#include <chrono>

#include "engine/Clock.h"

namespace velmor::client {

struct PumpDeadline {
    // The share of a 60 Hz frame (16.7 ms) the network pump may take.
    static constexpr std::chrono::milliseconds FRAME_BUDGET{8};

    // The deadline of a pump that starts now on the framework's clock.
    static engine::Deadline frame(engine::Clock &clock) {
        return engine::Deadline::after(clock, std::chrono::duration<double>(FRAME_BUDGET).count());
    }
};

} // namespace velmor::client
