#pragma once
// Small device services for scripts: player data files, time text, double taps, downloads,
// scaled picture copies, the location and the placing of object templates into UI graph nodes.
//
// Main thread only (script calls and the completions they schedule). Local files live directly
// below _fileDir; a key that could name another path is refused with an error, which reaches the
// calling script as a script error.

#include "engine/GameObject.h"
#include "engine/Texture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmor::engine {
class BundleObjectTemplate;
}

namespace velmor::ui {
struct EventContext;
class GObject;
} // namespace velmor::ui

namespace velmor::Game {

class Utils {
public:
    static constexpr const char *USER_DATA_DIR = "/UserData/";
    static constexpr const char *TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
    static constexpr int SCALED_PICTURE_QUALITY = 60;
    // Downloads give up after this long; the connect phase has the engine's own limit.
    static constexpr double DOWNLOAD_TIMEOUT_SECONDS = 120;
    // Object templates are authored in scene units; inside the UI one unit is one pixel.
    static constexpr float PREFAB_SCALE = 100;

    // The persistent data path + "/UserData/", fixed at first use.
    static const std::string &fileDir();

    // A copy of the template in the running scene (the task host's), at its parent's origin, with
    // no rotation and a scale of PREFAB_SCALE.
    static engine::GameObject &CopyPrefab(const engine::BundleObjectTemplate &prefab);
    // Shows a copy of the object template at asset path `path` inside the graph node `node`; the
    // copy goes with the node. A node whose native object is set already is left as it is (so a
    // screen that asks again does not stack copies); a node that is no graph node is an error.
    static void SetNativeObject(ui::GObject &node, const std::string &path);

    // `time` seconds after 1970-01-01 00:00:00 UTC as local "yyyy-MM-dd HH:mm:ss".
    static std::string GetTime(std::int64_t time);

    static void SaveLocalFile(const std::string &key, const std::string &data);
    static std::optional<std::string> LoadLocalFile(const std::string &key);
    static void ClearLocalFile(std::int64_t uid);

    static bool IsDoubleClick(const ui::EventContext &context);
    // A width x heigth copy of the texture, also written to `path` as JPEG quality 60.
    static engine::TexturePtr SaveScaledPicture(const std::string &path,
                                                const engine::Texture &texture, int heigth,
                                                int width);
    // GET `url`; on a 2xx or 304 answer the body replaces the file `path` and `callback()` runs.
    // Otherwise nothing happens and the callback is dropped.
    static void DownloadFile(const std::string &url, const std::string &path,
                             std::function<void()> callback);

private:
    // fileDir() + key; throws std::invalid_argument for an unsafe key.
    static std::string localFilePath(const std::string &key);
};

} // namespace velmor::Game
