#pragma once
// The time source of the frame loop, behind an interface so that tests can step time by hand
// instead of sleeping.

#include <memory>

namespace velmor::engine {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences matter.
    virtual double now() = 0;
    // Blocks until now() >= when (returns at once when that time has passed).
    virtual void sleepUntil(double when) = 0;
};

// The real monotonic clock.
class SystemClock : public Clock {
public:
    double now() override;
    void sleepUntil(double when) override;
};

// A clock that only moves when told to; sleeping jumps straight to the wake-up time.
class ManualClock : public Clock {
public:
    double now() override { return _now; }
    void sleepUntil(double when) override;
    void advance(double seconds) { _now += seconds; }

private:
    double _now = 0;
};

} // namespace velmor::engine
