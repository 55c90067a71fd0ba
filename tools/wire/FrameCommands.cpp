#include <iostream>

#include "wire/WireCommands.h"

namespace velmor::wire {

int runFrames(const std::vector<std::string> &) {
    std::cerr << "velmor-wire frames: not available in this build\n";
    return 1;
}

int runCall(const std::vector<std::string> &) {
    std::cerr << "velmor-wire call: not available in this build\n";
    return 1;
}

} // namespace velmor::wire
