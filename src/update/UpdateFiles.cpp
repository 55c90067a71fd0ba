/*
 * Reads and writes the update flow's small files and computes the digests that packs are compared
 * with. Text passes through stripBom on the way in and may get a mark on the way out, and both
 * write calls end in writeBytes, which replaces the target as a whole. Digests are produced in
 * lower-case hex, either from memory or from a file read in pieces, and digestMatchesHex relies on
 * that form.
 */
#include "update/UpdateFiles.h"

#include "engine/Debug.h"
#include "engine/Files.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace velmor {
namespace fs = std::filesystem;

std::optional<std::string> UpdateFiles::readText(const std::string &path) {
    auto text = engine::Files::readWhole(path);
    if (!text)
        return std::nullopt;
    return stripBom(std::move(*text));
}

// Removes one leading mark at most. substr clamps to the text's length, so a text shorter than
// three bytes is returned unchanged.
std::string UpdateFiles::stripBom(std::string text) {
    if (std::string_view(text).substr(0, UTF8_BOM.size()) == UTF8_BOM)
        text.erase(0, UTF8_BOM.size());
    return text;
}

// The text is written as given, so a text that already starts with a mark would get a second one
// when withBom is set.
bool UpdateFiles::writeText(const std::string &path, std::string_view text, bool withBom) {
    std::string bytes = withBom ? std::string(UTF8_BOM) : std::string();
    bytes.append(text);
    return writeBytes(path,
                      std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

bool UpdateFiles::writeBytes(const std::string &path, std::span<const uint8_t> bytes) {
    // Version files and packs must survive a power loss whole: the new bytes and the rename.
    if (!engine::Files::replace(path, std::as_bytes(bytes), engine::Files::Durability::Synced)) {
        engine::Debug::LogError("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

std::string UpdateFiles::sha256Hex(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

bool UpdateFiles::isSha256Hex(std::string_view text) {
    if (text.size() != SHA256_HEX_LENGTH)
        return false;
    // The cast matters because isxdigit is undefined for negative char values.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool UpdateFiles::digestMatches(std::span<const uint8_t> bytes, std::string_view expectedHex) {
    return digestMatchesHex(sha256Hex(bytes), expectedHex);
}

// ok carries the first failure down to the end, so the descriptor and the context are released on
// one path whatever went wrong.
std::optional<std::string> UpdateFiles::fileSha256Hex(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 20);
    while (ok) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and keeps ok true; a negative count is a read error, and
            // the partial digest is dropped.
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    // Accepts null, so a failed allocation of the context needs no branch of its own.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

// Only expectedHex is lowered, so actual must already be lower case, as both digest functions here
// return it. An empty or malformed expected digest never matches.
bool UpdateFiles::digestMatchesHex(std::string_view actual, std::string_view expectedHex) {
    if (!isSha256Hex(expectedHex) || actual.size() != expectedHex.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != std::tolower(static_cast<unsigned char>(expectedHex[i])))
            return false;
    return true;
}

} // namespace velmor
