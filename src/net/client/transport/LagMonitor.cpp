#include "net/client/transport/LagMonitor.h"

#include <numeric>

#include "net/client/base/Clock.h"
#include "net/client/base/Errors.h"
#include "net/client/transport/SocketEngine.h"

namespace velmor::client {

LagMonitor::LagMonitor(SocketEngine *engine, int interval, int queueSize)
    : _clock(engine ? engine->sharedClock() : engine::SystemClock::shared()),
      _pollTimer(std::make_unique<RepeatingTimer>(
          std::chrono::milliseconds(std::max(interval, 1) * 1000), [this] { poll(); },
          TIMER_THREAD_NAME, _clock)),
      _queueSize(queueSize), _engine(engine) {}

void LagMonitor::start() {
    if (!_pollTimer || _pollTimer->isRunning())
        return;
    _pollTimer->start();
    poll();
}

void LagMonitor::stop() {
    if (_pollTimer)
        _pollTimer->stop();
}

bool LagMonitor::isRunning() const {
    return _pollTimer && _pollTimer->isRunning();
}

void LagMonitor::destroy() {
    stop();
    _pollTimer.reset();
    _engine = nullptr;
}

void LagMonitor::poll() {
    SocketEngine *engine = _engine;
    if (!engine)
        return;
    // The time is taken after the ping was handed to the socket. On loopback the pong can be
    // read before that, so the queue stays locked across the send: the reader's fnPingPong
    // waits for the time instead of finding no ping outstanding.
    std::lock_guard lock(_writeQueueLock);
    engine->getController().sendPingPong();
    write_queue.push_back(nowTicks(*_clock));
}

void LagMonitor::recordPing(std::int64_t sentTicks) {
    std::lock_guard lock(_writeQueueLock);
    write_queue.push_back(sentTicks);
}

void LagMonitor::fnPingPong(std::int64_t now) {
    std::int64_t sent;
    {
        std::lock_guard lock(_writeQueueLock);
        if (write_queue.empty())
            throw DecodeError("Pong received but no ping is outstanding");
        sent = write_queue.front();
        write_queue.pop_front();
    }
    int roundTrip = static_cast<int>((now - sent) / TICKS_PER_MILLISECOND);
    if (static_cast<int>(_valueQueue.size()) >= _queueSize)
        _valueQueue.pop_front();
    _valueQueue.push_back(roundTrip);
    long long sum = std::accumulate(_valueQueue.begin(), _valueQueue.end(), 0LL);
    _averagePingTime = static_cast<int>(sum / static_cast<long long>(_valueQueue.size()));
}

} // namespace velmor::client
