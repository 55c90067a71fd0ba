#include "social/SocialSettings.h"

#include "social/RSAHelper.h"
#include "social/WXData.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace velmor {
namespace {

constexpr const char *PUBLIC_KEY = "rsa_public_key";
constexpr const char *PRIVATE_KEY = "rsa_private_key";
constexpr const char *API_BASE = "signin_api_base";

// The text at `key`, or null when absent; any other kind of value is refused, naming the key
// and never the value (it may be a secret).
const std::string *stringSetting(const nlohmann::json &settings, const char *key) {
    auto it = settings.find(key);
    if (it == settings.end())
        return nullptr;
    if (!it->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
    return it->get_ptr<const std::string *>();
}

} // namespace

void applySocialSettings(const nlohmann::json &settings) {
    if (!settings.is_object())
        return;
    // Every entry is checked before any is applied, so a refused file changes nothing.
    const std::string *publicKey = stringSetting(settings, PUBLIC_KEY);
    const std::string *privateKey = stringSetting(settings, PRIVATE_KEY);
    const std::string *apiBase = stringSetting(settings, API_BASE);
    if (publicKey)
        RSAHelper::setPublicKey(*publicKey);
    if (privateKey)
        RSAHelper::setPrivateKey(*privateKey);
    if (apiBase)
        WXData::SetApiBase(*apiBase);
}

} // namespace velmor
