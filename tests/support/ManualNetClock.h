#pragma once
// A clock the test steps by hand under the network framework: clients made while it lives read
// their idle, connect, request and ping times from it, so a time-out test waits milliseconds of
// real time, not seconds. The real clock is back when it goes (clients made meanwhile keep it).
//
//     test::ManualNetClock time;
//     auto net = VelmorClient::create(...);                 // runs on time's clock
//     time.advance(2.0);                                    // two seconds pass at once
//     ASSERT_TRUE(time.pumpWhilePassing(0.05, pump, [&] { return timedOut; }));

#include <chrono>
#include <memory>

#include "engine/Clock.h"
#include "net/client/NetManager.h"
#include "support/Wait.h"

namespace velmor::test {

class ManualNetClock {
public:
    ManualNetClock() { client::NetManager::setClock(clock); }
    ~ManualNetClock() { client::NetManager::setClock(nullptr); }
    ManualNetClock(const ManualNetClock &) = delete;
    ManualNetClock &operator=(const ManualNetClock &) = delete;

    double now() const { return clock->now(); }
    void advance(double seconds) const { clock->advance(seconds); }

    // Each round moves the clock on by step seconds, then runs pump(), until done() holds or
    // the real-time limit passes. A wait on this clock then ends after however many rounds it
    // takes, and now() tells how long it lasted on the client's own clock.
    template <class Pump, class Done>
    bool pumpWhilePassing(double step, Pump &&pump, Done &&done,
                          std::chrono::milliseconds limit = WAIT_LIMIT) const {
        return pumpUntil(
            [&] {
                advance(step);
                pump();
            },
            done, limit);
    }

    const std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
};

} // namespace velmor::test
