#pragma once
// The client's path conventions of the Android build, built on the engine's paths.

#include <string>

namespace velmor {

class PathDefine {
public:
    static constexpr const char *PLATFORM_NAME = "Android";

    static std::string GetPlatformName() { return PLATFORM_NAME; }
    static std::string GetDataPath();
    static std::string GetPersistentDataPath();

    // persistent data path + "/assetbundle/"
    static std::string AppPersistentDataPathPath();
    // AppPersistentDataPathPath() + "download/android/"
    static std::string AppGameResDownloadPath();
    static std::string ABResPersistentDataPathPath() { return {}; }
};

} // namespace velmor
