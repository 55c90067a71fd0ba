#pragma once
// Turns SIGINT and SIGTERM into the normal quit: the scripts' "OnApplicationQuit" and the
// network shutdown run, and the shell exits with 0. The handler only sets an atomic flag: the
// frame loop checks it once per frame, and the script watchdog (which may have to interrupt a
// script that never returns) polls requested() from its own thread. A second SIGINT ends the
// process at once: the first one resets its handler to the default.

#include "engine/Component.h"

#include <atomic>

namespace velmor::shell {

class SignalQuit : public engine::Component {
public:
    static void install();
    // Blocks (or unblocks again) the quit signals on the calling thread, so that they are
    // handled on another one. The shell's main thread may be stuck in a script; a thread that
    // waits (the script watchdog) takes the signal at once, also where a runtime defers a
    // handler until its thread makes a library call.
    static void keepOffThisThread(bool off);
    // Any thread (not the handler): whether a quit signal has arrived.
    static bool requested() { return _requested.load(std::memory_order_acquire); }

protected:
    void update() override;

private:
    static std::atomic<bool> _requested;
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    static void onSignal(int);
};

} // namespace velmor::shell
