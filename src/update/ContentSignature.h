#pragma once
// Detached Ed25519 signatures of the content server's files: the init configuration and each
// asset configuration list come with FILE + ".sig", the raw 64-byte signature of FILE's exact
// bytes. The public key is provisioned as the base64 text of its DER SubjectPublicKeyInfo.
//
//     auto key = ContentSignature::parsePublicKey(base64);      // throws on a bad key
//     if (!ContentSignature::verify(*key, bytes, signature)) reject();
//
// Thread-safe: a key is only read once parsed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace velmor {

class ContentSignature {
public:
    static constexpr std::size_t SIGNATURE_SIZE = 64;
    static constexpr const char *SUFFIX = ".sig";
    // A public key's base64 text is far below this; longer input is not a key.
    static constexpr std::size_t KEY_TEXT_LIMIT = 4096;

    using Key = std::shared_ptr<evp_pkey_st>;

    // Throws std::invalid_argument (without echoing the text) when it is not an Ed25519 key.
    static Key parsePublicKey(std::string_view base64);
    // Reads a PEM private key (PKCS#8) from a file; throws std::runtime_error.
    static Key readPrivateKey(const std::string &path);
    // A new key pair.
    static Key generate();

    static bool verify(const Key &publicKey, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> signature);
    static bool verify(const Key &publicKey, std::string_view data, std::string_view signature);
    // The raw 64-byte signature; throws std::runtime_error.
    static std::string sign(const Key &privateKey, std::string_view data);

    // The base64 text of the public half (what the content_public_key setting holds).
    static std::string publicKeyText(const Key &key);
    // The PEM text of the private key (PKCS#8).
    static std::string privateKeyPem(const Key &key);
};

} // namespace velmor
