#pragma once
// The protection proxy's entry point. On the desktop the vendor's SDK is replaced by the
// loopback forwarder: Start runs it with the provisioned routes. Result 150 means the proxy
// runs and connections to 127.0.0.1 on a routed port reach their server.
//
// The start key and the routes are provisioned settings (applyProxySettings). The key is a
// secret: it is compared, never logged, printed or copied elsewhere.
//
// Threads: Start, Stop and provision are called on the main thread; the forwarder's own threads
// never call back into this class.

#include <string>
#include <vector>

#include "net/loom/ProxyRoute.h"

namespace velmor::loom {

class LoopbackForwarder;

struct ProxyProvision {
    std::string startKey; // empty: no key was provisioned, any key starts the proxy
    std::vector<ProxyRoute> routes;
};

class KeltVest {
public:
    // Where a vendor SDK would be loaded from; here the forwarder stands in its place.
    static constexpr const char *SDK_CLASS = "velmor.loom.LoopbackForwarder";
    static constexpr int START_OK = 150;
    static constexpr int START_KEY_REFUSED = 151;   // the key is not the provisioned one
    static constexpr int START_LISTEN_FAILED = 152; // a route's loopback port is taken
    static constexpr const char *START_MARKER = "KeltVest.Start: starting the protection proxy";

    static int Start(const std::string &key);
    // Ends the forwarder and every connection it carries (the application's quit, tests).
    static void Stop();

    // Replaces the provisioned key and routes; a running forwarder keeps its routes until Stop.
    static void provision(ProxyProvision provision);
    // The provisioned start key, for the boot check to pass to Start.
    static std::string provisionedStartKey();
    static std::vector<ProxyRoute> provisionedRoutes();
    static LoopbackForwarder &forwarder();
};

} // namespace velmor::loom
