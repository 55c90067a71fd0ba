#pragma once
// The provisioned settings the boot check and the hot update read: the loopback port of the init
// configuration, and whether every downloaded pack must come with a digest. Set once at start-up
// from the settings file (or by tests); main thread only. The proxy's start key and routes are
// the proxy's own settings (net/loom/ProxySettings.h).

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmor {

class UpdateSettings {
public:
    static constexpr int32_t DEFAULT_CONFIG_PORT = 37878;
    static constexpr const char *CONFIG_PORT_KEY = "config_port";
    static constexpr const char *REQUIRE_DIGEST_KEY = "require_pack_digest";

    static int32_t configPort;
    static bool requirePackDigest;

    // Takes the keys above from a settings object; absent keys leave the defaults. Throws
    // std::invalid_argument naming a key of the wrong type or a port out of range.
    static void apply(const nlohmann::json &settings);
    // Back to the defaults (tests).
    static void reset();
};

} // namespace velmor
