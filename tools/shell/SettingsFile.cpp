/*
 * Loads the settings file as a JSON object and points out mistakes in it. read() either returns an
 * object or throws one message that fits on a line, with a position computed from the text for
 * syntax errors. unknownKeyWarnings() then compares the top-level keys with knownKeys() and asks
 * closestKey() for a suggestion based on edit distance.
 */
#include "shell/SettingsFile.h"

#include "engine/Files.h"

#include <algorithm>
#include <stdexcept>

namespace velmor::shell {

const std::vector<std::string> &SettingsFile::knownKeys() {
    // A key that the shell starts to read must be added here too, or users who set it are told it
    // is ignored.
    static const std::vector<std::string> keys = {
        "config_port",     "content_public_key",     "font",
        "location",        "microphone_wav",         "proxy_routes",
        "proxy_start_key", "require_pack_digest",    "rsa_private_key",
        "rsa_public_key",  "script_frame_budget_ms", "signin_api_base",
    };
    return keys;
}

namespace {

// Line and column (both from 1) of the byte at `offset`.
std::pair<size_t, size_t> position(const std::string &text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

size_t editDistance(const std::string &a, const std::string &b) {
    // One row of the Levenshtein table is enough: after round i, row[j] is the number of edits
    // that turn the first i characters of `a` into the first j of `b`. "fnt" to "font" costs 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous round's value here; it is kept because the next
            // column needs it as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

nlohmann::json SettingsFile::read(const std::string &path) {
    auto text = engine::Files::readWhole(path, MAX_BYTES);
    if (!text)
        throw std::invalid_argument("cannot read '" + path + "' (or larger than " +
                                    std::to_string(MAX_BYTES) + " bytes)");
    nlohmann::json settings;
    try {
        settings = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error &e) {
        std::string why = e.what();
        // Past "[json.exception.parse_error.101] parse error at line L, column C: ".
        if (auto colon = why.find(": "); colon != std::string::npos)
            why.erase(0, colon + 2);
        // The position is the last byte the parser read, where it gave up (nlohmann counts the
        // bytes read). Its "last read" quote is dropped: it is text of the file, which may hold
        // a secret.
        size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        if (auto read = why.find("; last read: '"); read != std::string::npos) {
            // Searched from the end because the quoted file text could itself contain this phrase.
            // What follows the quote is kept: "unexpected X; last read: 'abc'; expected Y" becomes
            // "unexpected X; expected Y".
            auto expected = why.rfind("'; expected ");
            why = why.substr(0, read) + (expected != std::string::npos && expected > read
                                             ? why.substr(expected + 1)
                                             : std::string());
        }
        auto [line, column] = position(*text, offset);
        throw std::invalid_argument(path + ":" + std::to_string(line) + ":" +
                                    std::to_string(column) + ": " + why);
    }
    if (!settings.is_object())
        throw std::invalid_argument("'" + path + "' is not a JSON object");
    return settings;
}

std::string SettingsFile::closestKey(const std::string &key) {
    std::string best;
    // One above the largest distance accepted, since the test below is strict. A 5-letter key may
    // differ by 2 edits, a 12-letter key by 4, so "fonts" suggests "font" and an unrelated word
    // suggests nothing.
    size_t bestDistance = std::max<size_t>(2, key.size() / 3) + 1;
    for (const auto &known : knownKeys()) {
        size_t distance = editDistance(key, known);
        // On a tie the key listed first in knownKeys() stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = known;
        }
    }
    return best;
}

std::vector<std::string> SettingsFile::unknownKeyWarnings(const nlohmann::json &settings) {
    std::vector<std::string> warnings;
    const auto &known = knownKeys();
    for (const auto &[key, value] : settings.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end())
            continue;
        // Keys come from the file: bound what is echoed back.
        std::string shown = key.size() > 64 ? key.substr(0, 64) + "..." : key;
        // Searched with the full key, not the shortened one that is shown.
        std::string closest = closestKey(key);
        warnings.push_back("--settings: unknown key '" + shown + "' is ignored" +
                           (closest.empty() ? "" : " (did you mean '" + closest + "'?)"));
    }
    return warnings;
}

} // namespace velmor::shell
