#pragma once
// One route of the loopback forwarder: connections made to the loopback address on `port` are
// carried to `upstreamHost`:`upstreamPort`.

#include <string>

namespace velmor::loom {

struct ProxyRoute {
    int port = 0;
    std::string upstreamHost;
    int upstreamPort = 0;
};

} // namespace velmor::loom
