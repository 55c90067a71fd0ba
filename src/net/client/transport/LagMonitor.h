#pragma once
// Pings the server every interval and keeps a moving average of the round trips.
//
// Threads: the poll runs on the timer's thread (the first one on the thread calling start);
// fnPingPong on the reader thread. write_queue has its own lock; _valueQueue is touched only by
// the reader thread; _averagePingTime is one atomic word read by the main thread. The timer and
// the round trips run on the engine's clock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "net/client/base/Clock.h"
#include "net/client/base/RepeatingTimer.h"

namespace velmor::client {

class SocketEngine;

class LagMonitor {
public:
    static constexpr int INITIAL_PING = 1000;
    static constexpr const char *TIMER_THREAD_NAME = "lorrix ping";

    // interval in seconds (at least 1); the clock is the engine's (the real one without engine).
    LagMonitor(SocketEngine *engine, int interval, int queueSize);
    ~LagMonitor() { destroy(); }

    void start();
    void stop();
    bool isRunning() const;
    void destroy();
    int getAveragePingTime() const { return _averagePingTime; }
    // A pong arrived; raises when no ping is outstanding.
    void fnPingPong() { fnPingPong(nowTicks(*_clock)); }
    void fnPingPong(std::int64_t now);
    // Records a ping sent at the given tick.
    void recordPing(std::int64_t sentTicks);

private:
    void poll();

    const std::shared_ptr<engine::Clock> _clock;
    std::atomic<int> _averagePingTime{INITIAL_PING};
    std::unique_ptr<RepeatingTimer> _pollTimer;
    int _queueSize;
    std::atomic<SocketEngine *> _engine;
    std::deque<int> _valueQueue;
    std::mutex _writeQueueLock;
    std::deque<std::int64_t> write_queue;
};

} // namespace velmor::client
