// Feeds arbitrary bytes to the PKCS#8 and PKCS#1 readers and the private-key entry with its
// fallback. Only the reader's own error type may come out.
#include "social/RSAHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    velmor::Bytes der(data, data + size);
    try {
        velmor::RSAHelper::TryExtractPkcs1FromPkcs8(der);
    } catch (const velmor::RSAException &) {
    }
    try {
        velmor::RSAHelper::ReadPkcs1Numbers(der);
    } catch (const velmor::RSAException &) {
    }
    if (size == 0)
        return 0;
    try {
        velmor::RSAHelper::LoadPrivateKeyFromBase64(velmor::RSAHelper::Base64Encode(der));
    } catch (const velmor::RSAException &) {
    }
    return 0;
}
