#pragma once
// The proxied address of a server: the loopback endpoint a connection is made to.

#include <string>

namespace velmor::loom {

struct securityConnection {
    std::string ip;
    int port = 0;
};

} // namespace velmor::loom
