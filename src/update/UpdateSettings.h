#pragma once
// The provisioned settings the boot check and the hot update read: the loopback port of the init
// configuration, whether every downloaded pack must come with a digest, and the public key that
// the init configuration and the asset lists must be signed with (a key implies the digest). Set
// once at start-up from the settings file (or by tests); main thread only. The proxy's start key
// and routes are the proxy's own settings (net/loom/ProxySettings.h).

#include "update/ContentSignature.h"

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmor {

class UpdateSettings {
public:
    static constexpr int32_t DEFAULT_CONFIG_PORT = 37878;
    static constexpr const char *CONFIG_PORT_KEY = "config_port";
    static constexpr const char *REQUIRE_DIGEST_KEY = "require_pack_digest";
    static constexpr const char *CONTENT_KEY_KEY = "content_public_key";

    static int32_t configPort;
    static bool requirePackDigest;
    // Null: content is not signed.
    static ContentSignature::Key contentPublicKey;

    static bool digestRequired() { return requirePackDigest || contentPublicKey != nullptr; }

    // Takes the keys above from a settings object; absent keys leave the defaults. Throws
    // std::invalid_argument naming a key of the wrong type, a port out of range or a public key
    // that does not read (the key text itself is never part of the message).
    static void apply(const nlohmann::json &settings);
    // Back to the defaults (tests).
    static void reset();
};

} // namespace velmor
