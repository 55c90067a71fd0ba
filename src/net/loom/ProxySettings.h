#pragma once
// Applies the provisioned settings of the protection proxy from the installation's settings
// file: "proxy_start_key" (text handed to KeltVest.Start) and "proxy_routes"
// ([{"port": 8101, "upstream": "host:8101"}]). Absent keys leave the current value. A value of
// the wrong kind or a malformed route throws std::invalid_argument with a one-line reason that
// never contains the key.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "net/loom/ProxyRoute.h"

namespace velmor::loom {

void applyProxySettings(const nlohmann::json &settings);

// "host:port" or "[v6 address]:port" with port 1-65535; throws std::invalid_argument.
ProxyRoute parseProxyRoute(const nlohmann::json &route);

} // namespace velmor::loom
