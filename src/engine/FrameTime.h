#pragma once
// The frame clock as components and tasks see it; updated once at the start of every frame.

namespace velmor::engine {

struct FrameTime {
    // Seconds of scaled frame time since the loop's first frame (time scale applied).
    double time = 0;
    // Scaled seconds between the start of the previous frame and this one (0 in the first frame).
    double deltaTime = 0;
    // The same without the time scale.
    double unscaledTime = 0;
    double unscaledDeltaTime = 0;
    double timeScale = 1;
    // Frames started so far: 1 during the first frame.
    int frameCount = 0;
};

} // namespace velmor::engine
