#pragma once
// Where the boot check starts the protection proxy. The proxy itself (the loopback forwarder
// behind KeltVest.Start) is set up by the network adapter; until one is installed here, no
// forwarder is configured and servers are reached on loopback directly, which counts as started.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace velmor {

// The local proxy endpoint a connection goes through.
struct ProxyEndpoint {
    std::string ip;
    int32_t port = 0;
};

class ProxyStart {
public:
    // The proxy's answer to a successful start.
    static constexpr int STARTED = 150;

    using Starter = std::function<int(const std::string &startKey)>;

    // Installed by whoever owns the forwarder; empty: no forwarder configured.
    static Starter starter;

    static int Start(const std::string &startKey) { return starter ? starter(startKey) : STARTED; }
};

} // namespace velmor
