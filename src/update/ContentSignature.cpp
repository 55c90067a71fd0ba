/*
 * Reads, makes and writes Ed25519 keys with OpenSSL, and signs and verifies data with them. Public
 * keys travel as base64 text around a DER structure, private keys as PEM. Keys are passed around
 * as Key, which frees the OpenSSL object by itself. Failures while reading, making or writing a
 * key or while signing throw, whereas verify answers false for whatever keeps it from confirming a
 * signature.
 */
#include "update/ContentSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace velmor {
namespace {

// Called once a key has passed its checks; until then each failure path has to free the raw
// pointer itself.
ContentSignature::Key own(EVP_PKEY *key) {
    return ContentSignature::Key(key, EVP_PKEY_free);
}

// Whitespace is dropped first, so a key wrapped over several lines is accepted. What remains must
// be whole groups of four characters.
bool base64Decode(std::string_view text, std::vector<unsigned char> &out) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            clean.push_back(c);
    if (clean.empty() || clean.size() % 4 != 0)
        return false;
    out.resize(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here. "TQ==" decodes to 3
    // bytes, has 2 padding characters and leaves 1 byte.
    size_t padding = 0;
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=')
        ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return true;
}

std::string base64Encode(const unsigned char *data, size_t size) {
    // The extra byte is for the terminating zero that EVP_EncodeBlock writes; the resize below
    // drops it. For 44 bytes this reserves 4 * 15 + 1 = 61, and the text is 60 long.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data,
                            static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

ContentSignature::Key ContentSignature::parsePublicKey(std::string_view base64) {
    std::vector<unsigned char> der;
    // The length is checked first, which also bounds the work and the int conversion inside
    // base64Decode.
    if (base64.size() > KEY_TEXT_LIMIT || !base64Decode(base64, der))
        throw std::invalid_argument("content_public_key is not base64");
    const unsigned char *p = der.data();
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    // d2i_PUBKEY moves p past what it has read, so p short of the end means extra bytes after the
    // key. EVP_PKEY_free accepts null, so both failures can share this branch.
    if (!key || p != der.data() + der.size()) {
        EVP_PKEY_free(key);
        throw std::invalid_argument("content_public_key is not a DER SubjectPublicKeyInfo");
    }
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        throw std::invalid_argument("content_public_key is not an Ed25519 key");
    }
    return own(key);
}

ContentSignature::Key ContentSignature::readPrivateKey(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("cannot read the key file '" + path + "'");
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    // Closed before the result is looked at, so the failure paths below need not do it.
    std::fclose(file);
    if (!key)
        throw std::runtime_error("'" + path + "' holds no PEM private key");
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        throw std::runtime_error("'" + path + "' is not an Ed25519 private key");
    }
    return own(key);
}

ContentSignature::Key ContentSignature::generate() {
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
    // Freed before the check so that success and failure share it; a null context is accepted.
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot make an Ed25519 key");
    return own(key);
}

bool ContentSignature::verify(const Key &publicKey, std::span<const std::uint8_t> data,
                              std::span<const std::uint8_t> signature) {
    if (!publicKey || signature.size() != SIGNATURE_SIZE)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and OpenSSL offers it only through
    // the one-shot call. The result is compared with 1 because errors can give negative values,
    // which would count as true.
    bool ok =
        ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
        EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Views the same bytes without copying them and leaves the checks to the overload above.
bool ContentSignature::verify(const Key &publicKey, std::string_view data,
                              std::string_view signature) {
    return verify(
        publicKey, std::span(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()),
        std::span(reinterpret_cast<const std::uint8_t *>(signature.data()), signature.size()));
}

std::string ContentSignature::sign(const Key &privateKey, std::string_view data) {
    std::string signature(SIGNATURE_SIZE, '\0');
    // Goes in as the room available and comes back as the length written, which is checked below.
    size_t length = signature.size();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, privateKey.get()) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || length != SIGNATURE_SIZE)
        throw std::runtime_error("cannot sign with the Ed25519 key");
    return signature;
}

std::string ContentSignature::publicKeyText(const Key &key) {
    // With a null pointer i2d_PUBKEY allocates the buffer itself, so it has to be released with
    // OPENSSL_free, after the text is made.
    unsigned char *der = nullptr;
    int n = i2d_PUBKEY(key.get(), &der);
    if (n <= 0)
        throw std::runtime_error("cannot write the public key");
    std::string text = base64Encode(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return text;
}

// No cipher or passphrase is passed, so the PEM text holds the key unencrypted.
std::string ContentSignature::privateKeyPem(const Key &key) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio ||
        PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        throw std::runtime_error("cannot write the private key");
    }
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

} // namespace velmor
