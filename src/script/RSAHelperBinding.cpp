// Scripts see the RSA helper as the global table "RSAHelper" with Encrypt and Decrypt, each
// taking one string and returning one; a failure reaches the script as a script error.
#include "script/Binding.h"
#include "social/RSAHelper.h"

#include <string>

namespace velmor::script {
void bindRSAHelper(lua_State *L);
}

VELMOR_BINDING(RSAHelper) {
    bind::Class<velmor::RSAHelper>(L, "", "RSAHelper")
        .func("Encrypt",
              [](const std::string &plainText) { return velmor::RSAHelper::Encrypt(plainText); })
        .func("Decrypt",
              [](const std::string &cipherText) { return velmor::RSAHelper::Decrypt(cipherText); });
}
