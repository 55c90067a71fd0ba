#pragma once
// Small device services for scripts: player data files, time text, double taps, downloads,
// scaled picture copies, the location and the placing of object templates into UI graph nodes.
//
// Main thread only (script calls and the completions they schedule). Local files live directly
// below _fileDir; a key that could name another path is refused with an error, which reaches the
// calling script as a script error.

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::Game {

class Utils {
public:
    static constexpr const char *USER_DATA_DIR = "/UserData/";
    static constexpr const char *TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

    // The persistent data path + "/UserData/", fixed at first use.
    static const std::string &fileDir();

    // `time` seconds after 1970-01-01 00:00:00 UTC as local "yyyy-MM-dd HH:mm:ss".
    static std::string GetTime(std::int64_t time);

    static void SaveLocalFile(const std::string &key, const std::string &data);
    static std::optional<std::string> LoadLocalFile(const std::string &key);
    static void ClearLocalFile(std::int64_t uid);

private:
    // fileDir() + key; throws std::invalid_argument for an unsafe key.
    static std::string localFilePath(const std::string &key);
};

} // namespace velmor::Game
