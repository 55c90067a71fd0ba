#include "shell/SignalQuit.h"

#include "engine/FrameLoop.h"

namespace velmor::shell {

volatile std::sig_atomic_t SignalQuit::_requested = 0;

void SignalQuit::onSignal(int) {
    _requested = 1;
}

void SignalQuit::install() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void SignalQuit::update() {
    if (_requested)
        loop().requestQuit();
}

} // namespace velmor::shell
