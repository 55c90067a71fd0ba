/*
 * Derives the update flow's folders from the engine's paths; both asset folders end in a slash, so
 * file names can be appended directly.
 */
#include "update/PathDefine.h"

#include "engine/Paths.h"

#include <algorithm>
#include <cctype>

namespace velmor {

std::string PathDefine::GetDataPath() {
    return engine::Paths::dataPath();
}

std::string PathDefine::GetPersistentDataPath() {
    return engine::Paths::persistentDataPath();
}

std::string PathDefine::AppPersistentDataPathPath() {
    return GetPersistentDataPath() + "/assetbundle/";
}

std::string PathDefine::AppGameResDownloadPath() {
    std::string tail = std::string("Download/") + PLATFORM_NAME + "/";
    // Only the tail is lowered; the persistent path keeps its case, which matters on
    // case-sensitive file systems.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AppPersistentDataPathPath() + tail;
}

} // namespace velmor
