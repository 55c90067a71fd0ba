#pragma once
// The provisioned settings file (--settings): read whole, parsed as one JSON object. A syntax
// error names the file, line and column; a key no part of the shell reads is named in a
// warning with the closest known key, since a misspelt key is otherwise silently ignored.
// Values are never printed: messages quote keys and positions only.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmor::shell {

class SettingsFile {
public:
    // The largest settings file read; settings are a few keys, never megabytes.
    static constexpr std::size_t MAX_BYTES = 1u << 20;
    // Every top-level key that some part of the shell reads.
    static const std::vector<std::string> &knownKeys();

    // Throws std::invalid_argument: "cannot read 'FILE'", "FILE:LINE:COLUMN: reason",
    // "'FILE' is not a JSON object".
    static nlohmann::json read(const std::string &path);
    // One warning per unknown top-level key, in the file's key order.
    static std::vector<std::string> unknownKeyWarnings(const nlohmann::json &settings);
    // The known key closest to `key` by edit distance, or empty when none is close.
    static std::string closestKey(const std::string &key);
};

} // namespace velmor::shell
