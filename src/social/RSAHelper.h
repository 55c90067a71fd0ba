#pragma once
// RSA encryption with the installation's public key and decryption with its private key,
// PKCS#1 v1.5 padding, base64 text on the outside. The keys are read by our own small DER
// readers (SubjectPublicKeyInfo; PKCS#8 or bare PKCS#1 private keys) and only the key numbers
// go to the crypto library, so no key-file support is needed from the platform.
//
// Both keys are provisioned settings, never built into the program and never logged. Every call
// parses its key again and releases the key object when it returns, also when it throws.
// Main thread only (the key strings are plain statics).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace velmor {

using Bytes = std::vector<std::uint8_t>;

// Malformed keys, bad base64 and failed RSA operations.
class RSAException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RSAKeyDeleter {
    void operator()(EVP_PKEY *key) const;
};
using RSAKey = std::unique_ptr<EVP_PKEY, RSAKeyDeleter>;

// The numbers of a public key and of a private key, big-endian unsigned byte strings.
struct RSAPublicNumbers {
    Bytes modulus, exponent;
};
struct RSAPrivateNumbers {
    Bytes modulus, publicExponent, privateExponent, p, q, dp, dq, inverseQ;
    ~RSAPrivateNumbers();
};

class RSAHelper {
public:
    static void setPublicKey(std::string base64SubjectPublicKeyInfo);
    static void setPrivateKey(std::string base64PrivateKey);
    static bool hasPublicKey();
    static bool hasPrivateKey();

    static std::string Encrypt(const std::string &plainText);
    static std::string Decrypt(const std::string &cipherText);

    static RSAKey CreateFromBase64PublicKey(const std::string &base64PublicKey);
    static RSAKey LoadPrivateKeyFromBase64(const std::string &base64);
    static Bytes TryExtractPkcs1FromPkcs8(const Bytes &data);
    static RSAKey LoadPkcs1(const Bytes &data);

    static std::int32_t ReadLengthPublic(const Bytes &data, int &offset);
    static std::int32_t ReadLength(const Bytes &data, int &offset);
    // `secret`: the data is a private key, so an error gives the offset only, never its bytes.
    static Bytes ReadInteger(const Bytes &data, int &offset, const std::string &nameForError = "",
                             bool secret = false);
    static std::string GetHexSnippet(const Bytes &data, int offset, int maxLen);

    // The DER walks alone, without the crypto library (also what the fuzz targets drive).
    static RSAPublicNumbers ReadPublicKeyNumbers(const Bytes &der);
    static RSAPrivateNumbers ReadPkcs1Numbers(const Bytes &der);

    static Bytes Base64Decode(const std::string &text);
    static std::string Base64Encode(const Bytes &data);
};

} // namespace velmor
