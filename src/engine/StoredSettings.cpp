/*
 * Keeps typed values in a map in memory and moves them to and from one JSON object on disk. The
 * constructor fills the map from the file, the getters and setters touch only the map, and save()
 * writes the whole map back. A value's kind survives the round trip through its JSON form: a whole
 * number loads as int, while a float is written with a decimal point or exponent and loads as
 * float.
 */
#include "engine/StoredSettings.h"

#include "engine/Debug.h"
#include "engine/Files.h"
#include "engine/Paths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace velmor::engine {
namespace fs = std::filesystem;

StoredSettings::StoredSettings(std::string filePath) : _filePath(std::move(filePath)) {
    load();
}

std::string StoredSettings::defaultFilePath() {
    return Paths::persistentDataPath() + "/" + FILE_NAME;
}

void StoredSettings::load() {
    std::error_code ec;
    if (!fs::exists(_filePath, ec)) {
        Debug::LogWarning("Stored settings: no file at " + _filePath + ", starting empty");
        return;
    }
    std::ifstream in(_filePath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A failed open shows up here. An empty file passes this check and is reported as corrupt
    // below, because empty text is not valid JSON.
    if (!in) {
        Debug::LogWarning("Stored settings: cannot read " + _filePath + ", starting empty");
        return;
    }
    // The last argument turns exceptions off, so malformed text gives a discarded value instead of
    // a throw.
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        Debug::LogWarning("Stored settings: " + _filePath + " is corrupt, starting empty");
        return;
    }
    int skipped = 0;
    for (auto &[key, value] : doc.items()) {
        // The range is checked before narrowing: 3000000000 fits long long but not int, matches no
        // later branch and is counted as skipped.
        if (value.is_number_integer() &&
            value.get<long long>() >= std::numeric_limits<int>::min() &&
            value.get<long long>() <= std::numeric_limits<int>::max()) {
            _values[key] = value.get<int>();
        } else if (value.is_number_float()) {
            _values[key] = value.get<float>();
        } else if (value.is_string()) {
            _values[key] = value.get<std::string>();
        } else {
            // Booleans, nulls, arrays and nested objects end here. They never enter the map, so
            // the next successful save() leaves them out of the file.
            ++skipped;
        }
    }
    if (skipped > 0) {
        Debug::LogWarning("Stored settings: skipped " + std::to_string(skipped) +
                          " unreadable value(s) in " + _filePath);
    }
}

int StoredSettings::getInt(std::string_view key, int defaultValue) const {
    auto it = _values.find(key);
    if (it == _values.end())
        return defaultValue;
    // get_if gives null when the key holds another kind; no conversion is made between int and
    // float.
    const int *v = std::get_if<int>(&it->second);
    return v ? *v : defaultValue;
}

float StoredSettings::getFloat(std::string_view key, float defaultValue) const {
    auto it = _values.find(key);
    if (it == _values.end())
        return defaultValue;
    const float *v = std::get_if<float>(&it->second);
    return v ? *v : defaultValue;
}

std::string StoredSettings::getString(std::string_view key, const std::string &defaultValue) const {
    auto it = _values.find(key);
    if (it == _values.end())
        return defaultValue;
    const std::string *v = std::get_if<std::string>(&it->second);
    return v ? *v : defaultValue;
}

bool StoredSettings::hasKey(std::string_view key) const {
    return _values.find(key) != _values.end();
}

void StoredSettings::setInt(std::string key, int value) {
    _values[std::move(key)] = value;
}
void StoredSettings::setFloat(std::string key, float value) {
    _values[std::move(key)] = value;
}
void StoredSettings::setString(std::string key, std::string value) {
    _values[std::move(key)] = std::move(value);
}

void StoredSettings::deleteKey(std::string_view key) {
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    auto it = _values.find(key);
    if (it != _values.end())
        _values.erase(it);
}

void StoredSettings::deleteAll() {
    _values.clear();
}

bool StoredSettings::save() {
    // Starting from an explicit object makes an empty map save as {}; a default json value would
    // be written as null, which load() rejects.
    nlohmann::json doc = nlohmann::json::object();
    for (auto &entry : _values) {
        nlohmann::json &slot = doc[entry.first];
        std::visit([&slot](const auto &v) { slot = v; }, entry.second);
    }
    std::string text = doc.dump(2) + "\n";

    // Stored settings must survive a power loss whole: the new file and its folder entry.
    if (!Files::replace(_filePath, text, Files::Durability::Synced)) {
        Debug::LogError("Stored settings: cannot save " + _filePath + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace velmor::engine
