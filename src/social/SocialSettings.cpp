#include "social/SocialSettings.h"

#include "social/RSAHelper.h"
#include "social/WXData.h"

#include <nlohmann/json.hpp>

namespace velmor {
namespace {

const std::string *stringSetting(const nlohmann::json &settings, const char *key) {
    if (!settings.is_object())
        return nullptr;
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string *>();
}

} // namespace

void applySocialSettings(const nlohmann::json &settings) {
    if (auto *key = stringSetting(settings, "rsa_public_key"))
        RSAHelper::setPublicKey(*key);
    if (auto *key = stringSetting(settings, "rsa_private_key"))
        RSAHelper::setPrivateKey(*key);
    if (auto *base = stringSetting(settings, "signin_api_base"))
        WXData::SetApiBase(*base);
}

} // namespace velmor
