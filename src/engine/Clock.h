#pragma once
// The time source of the frame loop and of every service that times itself (idle and request
// time-outs, pings, a frame's share of queued work), behind an interface so that tests can step
// time by hand instead of sleeping.
//
// Threads: now() and waitSlice() may be called from any thread; so may ManualClock::advance().

#include <atomic>
#include <memory>

namespace velmor::engine {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences matter.
    virtual double now() = 0;
    // Blocks until now() >= when (returns at once when that time has passed).
    virtual void sleepUntil(double when) = 0;
    // For a thread that waits for `when` and for something else at once (a descriptor, a
    // signal): how many real seconds to block before it reads now() again. 0 once when has come.
    virtual double waitSlice(double when) = 0;
};

// The real monotonic clock.
class SystemClock : public Clock {
public:
    double now() override;
    void sleepUntil(double when) override;
    // The whole time left: the real clock gets there by itself.
    double waitSlice(double when) override;

    // One for the whole process, for services that default to the real clock.
    static const std::shared_ptr<SystemClock> &shared();
};

// A clock that only moves when told to; sleeping jumps straight to the wake-up time. Threads
// waiting on it block for short real slices and look again, so they see an advance() soon.
class ManualClock : public Clock {
public:
    // How long a waiting thread blocks before it reads the time again.
    static constexpr double WAIT_SLICE = 0.001;

    double now() override { return _now.load(std::memory_order_acquire); }
    void sleepUntil(double when) override;
    double waitSlice(double when) override { return when > now() ? WAIT_SLICE : 0; }
    void advance(double seconds) { _now.fetch_add(seconds, std::memory_order_acq_rel); }

private:
    std::atomic<double> _now{0};
};

// A point in time on a clock, for work that stops once it has passed. Without a clock it never
// passes.
struct Deadline {
    Clock *clock = nullptr;
    double at = 0;

    static Deadline after(Clock &clock, double seconds) { return {&clock, clock.now() + seconds}; }
    bool passed() const { return clock && clock->now() >= at; }
};

} // namespace velmor::engine
