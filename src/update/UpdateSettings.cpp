/*
 * Holds the update settings as static values and fills them from a JSON object. Each key is
 * checked for its type before its value is stored.
 */
#include "update/UpdateSettings.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmor {

int32_t UpdateSettings::configPort = UpdateSettings::DEFAULT_CONFIG_PORT;
bool UpdateSettings::requirePackDigest = false;
ContentSignature::Key UpdateSettings::contentPublicKey;

// Keys are taken in turn, so a throw leaves those before it already applied. Anything but an
// object is ignored.
void UpdateSettings::apply(const nlohmann::json &settings) {
    if (!settings.is_object())
        return;
    if (auto it = settings.find(CONFIG_PORT_KEY); it != settings.end()) {
        // The range is checked in 64 bits: 4294967297 read as int32_t could pass as port 1.
        if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 65535)
            throw std::invalid_argument(std::string(CONFIG_PORT_KEY) + " must be a port number");
        configPort = it->get<int32_t>();
    }
    if (auto it = settings.find(REQUIRE_DIGEST_KEY); it != settings.end()) {
        if (!it->is_boolean())
            throw std::invalid_argument(std::string(REQUIRE_DIGEST_KEY) + " must be true or false");
        requirePackDigest = it->get<bool>();
    }
    // A JSON null counts as an absent key.
    if (auto it = settings.find(CONTENT_KEY_KEY); it != settings.end() && !it->is_null()) {
        if (!it->is_string())
            throw std::invalid_argument(std::string(CONTENT_KEY_KEY) + " must be a base64 text");
        contentPublicKey = ContentSignature::parsePublicKey(it->get<std::string>());
    }
}

void UpdateSettings::reset() {
    configPort = DEFAULT_CONFIG_PORT;
    requirePackDigest = false;
    contentPublicKey.reset();
}

} // namespace velmor
