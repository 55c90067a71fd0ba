/*
 * Carries the network framework's log lines to the engine log and pumps its events once per
 * update. The hook that init installs writes main-thread lines at once and queues the others for
 * flushLog. One shared flag makes update and destroy do nothing before init or after destroy.
 */
#include "net/loom/VelmorLoom.h"

#include <string>
#include <thread>

#include "engine/Debug.h"
#include "engine/MainThreadQueue.h"
#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"

namespace velmor::loom {
namespace {

using client::LoggerLevel;

struct LoomState {
    // Starts true so that the first init takes effect, as does one after destroy.
    bool _destroy = true;
    std::thread::id mainThread;
    engine::MainThreadQueue pending; // lines logged on other threads
};

LoomState &state() {
    static LoomState s;
    return s;
}

void writeToEngine(LoggerLevel level, const std::string &line) {
    switch (level) {
    case LoggerLevel::WARN:
        engine::Debug::LogWarning(line);
        break;
    case LoggerLevel::ERROR:
        engine::Debug::LogError(line);
        break;
    default:
        engine::Debug::Log(line);
        break;
    }
}

void logHook(LoggerLevel level, const std::string &line) {
    auto &s = state();
    if (std::this_thread::get_id() == s.mainThread) {
        // Lines queued earlier by other threads go out first, which keeps the order.
        VelmorLoom::flushLog();
        writeToEngine(level, line);
        return;
    }
    s.pending.post([level, line] { writeToEngine(level, line); });
}

} // namespace

void VelmorLoom::init() {
    auto &s = state();
    if (!s._destroy)
        return;
    // Set before the hook is installed, because logHook compares the calling thread with it.
    s.mainThread = std::this_thread::get_id();
    client::Logger::setLoggerPrint(logHook);
    s._destroy = false;
}

void VelmorLoom::update() {
    if (state()._destroy)
        return;
    flushLog();
    client::NetManager::processEvents();
    // Summaries of rate-limited repeats go out within a frame of their second ending.
    client::Logger::flushRepeats();
    flushLog();
}

void VelmorLoom::destroy() {
    auto &s = state();
    if (s._destroy)
        return;
    s._destroy = true;
    client::NetManager::killAllConnection();
    // Writes what other threads logged during the shutdown, as update no longer drains the queue.
    flushLog();
}

bool VelmorLoom::isDestroyed() {
    return state()._destroy;
}

void VelmorLoom::flushLog() {
    state().pending.drain();
}

} // namespace velmor::loom
