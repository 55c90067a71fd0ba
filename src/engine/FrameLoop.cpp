/*
 * Runs the engine one frame at a time: step() takes one clock reading, runs the phases on it, and
 * then either shuts down or sleeps until the next frame is due. Living loops are linked through
 * _previous with the newest in g_current, so nested loops must be destroyed in reverse order of
 * construction.
 */
#include "engine/FrameLoop.h"

namespace velmor::engine {
namespace {

FrameLoop *g_current = nullptr;

} // namespace

FrameLoop::FrameLoop(std::shared_ptr<Clock> clock)
    : _clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    _previous = g_current;
    g_current = this;
}

FrameLoop::~FrameLoop() {
    _tasks.stopAll();
    _scene.destroyAll();
    _tasks.stopAll();
    if (g_current == this)
        g_current = _previous;
}

FrameLoop *FrameLoop::current() {
    return g_current;
}

void FrameLoop::post(MainThreadQueue::Work work) {
    _queue->post(std::move(work));
}

void FrameLoop::setPaused(bool paused) {
    if (paused == _paused)
        return;
    // Stored before the components are told, so a handler that asks paused() sees the new state.
    _paused = paused;
    _scene.pauseAll(paused);
}

void FrameLoop::advanceClock() {
    double now = _clock->now();
    // The first frame is its own origin, so its delta is 0 however long ago the loop was
    // constructed.
    if (_time.frameCount == 0) {
        _startReal = now;
        _lastFrameReal = now;
    }
    double delta = now - _lastFrameReal;
    _lastFrameReal = now;
    ++_time.frameCount;
    _time.unscaledDeltaTime = delta;
    _time.unscaledTime = now - _startReal;
    // Scaled time is summed frame by frame, so a new timeScale leaves past time alone: at 0.5, a
    // frame of 0.1 s adds 0.05.
    _time.deltaTime = delta * _time.timeScale;
    _time.time += _time.deltaTime;
}

void FrameLoop::runFixedSteps() {
    int steps = 0;
    // Going from 0 to 0.05 runs two steps and carries 0.01 over; a jump of 0.5 runs five and drops
    // the rest.
    while (_fixedTime + FIXED_TIME_STEP <= _time.time && steps < MAX_FIXED_STEPS_PER_FRAME) {
        _fixedTime += FIXED_TIME_STEP;
        _scene.fixedUpdateAll();
        ++steps;
    }
    // A long frame does not leave a backlog of fixed steps for the frames after it.
    if (steps == MAX_FIXED_STEPS_PER_FRAME)
        _fixedTime = _time.time;
}

// Asked after the frame's phases, so with a limit of 3 the third frame still runs in full. The
// seconds limit ignores timeScale.
bool FrameLoop::quitDue() const {
    if (_quitRequested)
        return true;
    if (_quitAfterFrames > 0 && _time.frameCount >= _quitAfterFrames)
        return true;
    if (_quitAfterSeconds > 0 && _time.unscaledTime >= _quitAfterSeconds)
        return true;
    return false;
}

bool FrameLoop::step() {
    if (_hasQuit)
        return false;
    advanceClock();
    _screen.invalidate();
    double frameStart = _lastFrameReal;
    _queue->drain();
    _scene.startPending();
    runFixedSteps();
    _scene.updateAll();
    _tasks.runUpdatePhase();
    _scene.lateUpdateAll();
    _tasks.runEndOfFramePhase();
    _scene.destroyMarked();
    if (quitDue()) {
        shutdown();
        return false;
    }
    waitForNextFrame(frameStart);
    return true;
}

void FrameLoop::waitForNextFrame(double frameStart) {
    if (_fast || _settings.targetFrameRate <= 0) {
        // Forgets the schedule, so that pacing starts afresh if it is turned on again.
        _frameDue.reset();
        return;
    }
    const double period = 1.0 / _settings.targetFrameRate;
    // With a period of 0.02 and a frame due at 1.00, a start at 1.005 keeps the schedule and the
    // next is due at 1.02; a start at 1.03 is over a period late, so the next is due at 1.05.
    if (!_frameDue || frameStart - *_frameDue > period)
        _frameDue = frameStart;
    *_frameDue += period;
    _clock->sleepUntil(*_frameDue);
}

void FrameLoop::run() {
    while (step()) {
    }
}

void FrameLoop::shutdown() {
    // Comes first because the components must still exist to receive onApplicationQuit().
    _scene.quitAll();
    _tasks.stopAll();
    _scene.destroyAll();
    // onDestroy() may have started tasks; they have no frame left to run in.
    _tasks.stopAll();
    _hasQuit = true;
}

void Application::Quit() {
    if (FrameLoop *loop = FrameLoop::current())
        loop->requestQuit();
}

} // namespace velmor::engine
