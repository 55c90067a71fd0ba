#pragma once
// The engine's stored settings: integers, floats and strings by key, kept in one file under the
// persistent data path (JSON object, one member per key; see docs/engine-settings.md).
//
// Main thread only. Changes live in memory until save(), which replaces the file atomically
// (temporary file, fsync, rename), so a crash leaves either the old or the new file. A key holds
// one kind of value; setting it with another kind replaces it, and reading it as another kind
// gives the default.

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace velmor::engine {

class StoredSettings {
public:
    static constexpr const char *FILE_NAME = "settings.json";

    // Loads `filePath` at once. A missing or unreadable file, or one that is not a JSON object,
    // reads as empty with one warning in the log; members of other kinds are skipped.
    explicit StoredSettings(std::string filePath);
    // The file in the persistent data path.
    static std::string defaultFilePath();

    const std::string &filePath() const { return _filePath; }

    int getInt(std::string_view key, int defaultValue = 0) const;
    float getFloat(std::string_view key, float defaultValue = 0) const;
    std::string getString(std::string_view key, const std::string &defaultValue = {}) const;
    bool hasKey(std::string_view key) const;

    void setInt(std::string key, int value);
    void setFloat(std::string key, float value);
    void setString(std::string key, std::string value);
    void deleteKey(std::string_view key);
    void deleteAll();

    // Writes every value to the file (creating its folder); false, with an error in the log, when
    // the file could not be written. The previous file is then left as it was.
    bool save();

private:
    using Value = std::variant<int, float, std::string>;

    void load();

    std::string _filePath;
    std::map<std::string, Value, std::less<>> _values;
};

} // namespace velmor::engine
