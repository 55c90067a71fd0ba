#pragma once
// File helpers of the update flow: version files and cached lists that may start with a UTF-8
// byte-order mark, written whole or not at all (a temporary file beside the target, renamed over
// it) so that a process killed while writing never leaves half a version behind;
// and the SHA-256 digests that guard downloaded packs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

class UpdateFiles {
public:
    static constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
    static constexpr size_t SHA256_HEX_LENGTH = 64;

    // The file's text without a leading byte-order mark; nothing when it cannot be read.
    static std::optional<std::string> readText(const std::string &path);
    static std::string stripBom(std::string text);
    // Replaces the file atomically and durably (engine::Files::replace, Synced), creating missing
    // parent folders; false on failure (logged).
    static bool writeText(const std::string &path, std::string_view text, bool withBom);
    static bool writeBytes(const std::string &path, std::span<const uint8_t> bytes);

    // Lower-case hex SHA-256 of the bytes.
    static std::string sha256Hex(std::span<const uint8_t> bytes);
    // 64 hex digits, either case.
    static bool isSha256Hex(std::string_view text);
    // Compares ignoring the case of the hex digits.
    static bool digestMatches(std::span<const uint8_t> bytes, std::string_view expectedHex);
    static bool digestMatchesHex(std::string_view actualHex, std::string_view expectedHex);
    // Lower-case hex SHA-256 of a whole file, read in pieces; nothing when it cannot be read.
    static std::optional<std::string> fileSha256Hex(const std::string &path);
};

} // namespace velmor
