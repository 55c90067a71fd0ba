#pragma once
// Applies the provisioned settings this subsystem reads from the installation's settings file:
// "rsa_public_key", "rsa_private_key" and "signin_api_base". Keys absent from the object keep
// their current values; values that are not strings are ignored. Secrets are neither logged
// nor copied anywhere else.

#include <nlohmann/json_fwd.hpp>

namespace velmor {

void applySocialSettings(const nlohmann::json &settings);

} // namespace velmor
