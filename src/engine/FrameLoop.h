#pragma once
// The engine's frame loop: one main thread stepping the scene, the tasks and the work queued by
// background threads.
//
// Each frame, in this order:
//   1. frame clock advances (FrameTime);
//   2. work posted by other threads runs (post(), MainThreadQueue);
//   3. start() of components added since the last frame;
//   4. fixedUpdate() at each fixed time step that has passed;
//   5. update() of every component;
//   6. tasks waiting for the next frame, for seconds or for a condition;
//   7. lateUpdate() of every component;
//   8. tasks waiting for the end of the frame;
//   9. destruction of components and objects marked for it;
//  10. quit, when requested or when the frame or time limit is reached: onApplicationQuit() of
//      every component, all tasks stopped, the whole scene destroyed;
//  11. unless fast: sleep to keep the target frame rate. Frames are due on a fixed schedule one
//      period apart, so a frame that started late (the sleep overslept, another program had the
//      processor) is followed by a shorter wait and the rate holds; a frame more than a period
//      behind starts the schedule again from its own start, so no burst of frames catches up.
//
// Threads: everything here is main-thread only except post(), which any thread may call.

#include "engine/Clock.h"
#include "engine/EngineSettings.h"
#include "engine/FrameTime.h"
#include "engine/MainThreadQueue.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/TaskScheduler.h"

#include <memory>
#include <optional>

namespace velmor::engine {

class AudioOutput;

class FrameLoop {
public:
    static constexpr double FIXED_TIME_STEP = 0.02;
    static constexpr int MAX_FIXED_STEPS_PER_FRAME = 5;

    // Without a clock the loop uses the system's monotonic clock.
    explicit FrameLoop(std::shared_ptr<Clock> clock = nullptr);
    // Destroys what is left of the scene (onDestroy() runs; onApplicationQuit() only if the loop
    // quit).
    ~FrameLoop();
    FrameLoop(const FrameLoop &) = delete;
    FrameLoop &operator=(const FrameLoop &) = delete;

    // The most recently constructed loop that still exists, or null: for engine calls that scripts
    // make without a component at hand (quit, frame clock).
    static FrameLoop *current();

    Scene &scene() { return _scene; }
    TaskScheduler &tasks() { return _tasks; }
    const FrameTime &time() const { return _time; }
    EngineSettings &settings() { return _settings; }
    Clock &clock() { return *_clock; }
    // The same clock for services that pace themselves by it (the microphone).
    const std::shared_ptr<Clock> &sharedClock() const { return _clock; }
    Screen &screen() { return _screen; }
    // Null (the default): audio sources keep their state without sound.
    AudioOutput *audioOutput() const { return _audioOutput.get(); }
    void setAudioOutput(std::shared_ptr<AudioOutput> output) { _audioOutput = std::move(output); }

    // Any thread: queue work for the main thread's next frame.
    void post(MainThreadQueue::Work work);
    // The queue itself, for services that must outlive a loop reference.
    const std::shared_ptr<MainThreadQueue> &mainThreadQueue() const { return _queue; }

    // Frames back to back, ignoring the target frame rate.
    void setFast(bool fast) { _fast = fast; }
    bool fast() const { return _fast; }
    // 0 means no limit.
    void setQuitAfterFrames(int frames) { _quitAfterFrames = frames; }
    void setQuitAfterSeconds(double seconds) { _quitAfterSeconds = seconds; }
    void setTimeScale(double scale) { _time.timeScale = scale; }

    // Quit at the end of the current frame (or of the next, when called between frames).
    void requestQuit() { _quitRequested = true; }
    bool quitRequested() const { return _quitRequested; }
    bool hasQuit() const { return _hasQuit; }

    // Pause (true) or resume (false) of the application: calls onApplicationPause() of every
    // started component at once, only when the state changes.
    void setPaused(bool paused);
    bool paused() const { return _paused; }

    // Runs one frame; returns false once the loop has quit (then it does nothing).
    bool step();
    // Runs frames until the loop quits.
    void run();

private:
    void advanceClock();
    void runFixedSteps();
    bool quitDue() const;
    void shutdown();
    void waitForNextFrame(double frameStart);

    std::shared_ptr<Clock> _clock;
    std::shared_ptr<MainThreadQueue> _queue = std::make_shared<MainThreadQueue>();
    FrameTime _time;
    EngineSettings _settings;
    Screen _screen;
    std::shared_ptr<AudioOutput> _audioOutput;
    TaskScheduler _tasks{_time};
    Scene _scene{*this};
    FrameLoop *_previous = nullptr;

    bool _fast = false;
    int _quitAfterFrames = 0;
    double _quitAfterSeconds = 0;
    bool _quitRequested = false;
    bool _hasQuit = false;
    bool _paused = false;
    double _startReal = 0;
    double _lastFrameReal = 0;
    double _fixedTime = 0;
    // When the current frame was due; none before the first paced frame.
    std::optional<double> _frameDue;
};

// Engine calls without a loop at hand; they act on FrameLoop::current() and do nothing without
// one.
class Application {
public:
    static void Quit();
};

} // namespace velmor::engine
