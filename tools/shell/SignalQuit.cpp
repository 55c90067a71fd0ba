/*
 * Carries a quit signal from the handler to the frame loop through one atomic flag. Nothing here
 * clears the flag, so update() repeats its quit request for as long as the component runs.
 */
#include "shell/SignalQuit.h"

#include "engine/FrameLoop.h"

#include <csignal>
#include <pthread.h>

namespace velmor::shell {

std::atomic<bool> SignalQuit::_requested{false};

void SignalQuit::onSignal(int) {
    _requested.store(true, std::memory_order_release);
}

void SignalQuit::install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // One handled SIGINT; the next one gets the default action and ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

void SignalQuit::keepOffThisThread(bool off) {
    // Changes the calling thread's mask alone; a thread created afterwards inherits the mask of
    // its creator.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(off ? SIG_BLOCK : SIG_UNBLOCK, &quitSignals, nullptr);
}

void SignalQuit::update() {
    if (requested())
        loop().requestQuit();
}

} // namespace velmor::shell
