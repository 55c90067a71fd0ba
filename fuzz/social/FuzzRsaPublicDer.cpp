// Feeds arbitrary bytes to the SubjectPublicKeyInfo walk and, when it yields numbers, to the
// key import. Only the reader's own error type may come out.
#include "social/RSAHelper.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    velmor::Bytes der(data, data + size);
    try {
        velmor::RSAHelper::ReadPublicKeyNumbers(der);
        velmor::RSAHelper::CreateFromBase64PublicKey(velmor::RSAHelper::Base64Encode(der));
    } catch (const velmor::RSAException &) {
    }
    // The same bytes as key text: the strict base64 reader must refuse or decode, never crash.
    try {
        velmor::RSAHelper::Base64Decode(std::string(data, data + size));
    } catch (const velmor::RSAException &) {
    }
    return 0;
}
