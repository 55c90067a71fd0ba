#pragma once
// Applies the provisioned settings this subsystem reads from the installation's settings file:
// "rsa_public_key", "rsa_private_key" and "signin_api_base". Keys absent from the object keep
// their current values. A value that is not a text is refused with std::invalid_argument naming
// the key (a fatal start-up error in the shell), and then nothing is applied. Secrets are neither
// logged nor copied anywhere else, error texts included.

#include <nlohmann/json_fwd.hpp>

namespace velmor {

void applySocialSettings(const nlohmann::json &settings);

} // namespace velmor
