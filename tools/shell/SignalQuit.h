#pragma once
// Turns SIGINT and SIGTERM into the normal quit: the scripts' "OnApplicationQuit" and the
// network shutdown run, and the shell exits with 0. The handler only sets a flag; the frame
// loop checks it once per frame.

#include "engine/Component.h"

#include <csignal>

namespace velmor::shell {

class SignalQuit : public engine::Component {
public:
    static void install();

protected:
    void update() override;

private:
    static volatile std::sig_atomic_t _requested;
    static void onSignal(int);
};

} // namespace velmor::shell
