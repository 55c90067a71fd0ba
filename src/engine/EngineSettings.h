#pragma once
// Settings that the application component applies to the engine when it is created. Only the
// target frame rate changes what the desktop loop does; the others are kept for whoever asks.

namespace velmor::engine {

struct EngineSettings {
    static constexpr int NEVER_SLEEP = -1;
    static constexpr int SYSTEM_SLEEP = -2;

    // Frames per second the loop aims at; 0 or less runs unthrottled.
    int targetFrameRate = 60;
    int sleepTimeout = SYSTEM_SLEEP;
    bool runInBackground = false;
    bool fullScreen = false;
    bool developerConsoleVisible = true;
    bool multiTouchEnabled = true;
};

} // namespace velmor::engine
