#pragma once
// The engine's bundle: a file of packed assets (docs/bundle.md) opened from a full path, from
// which assets load synchronously by name and type through the installed codecs. Closing
// keeps or destroys what was loaded from it.
//
// Main thread only, like every engine call.

#include "engine/BundleFile.h"
#include "engine/BundleObject.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

class Bundle {
public:
    // Null when the file is missing or unreadable; a damaged file also logs a warning.
    static std::shared_ptr<Bundle> LoadFromFile(const std::string &path);

    // Null when the bundle holds no asset of that name and type, or when it is closed. A
    // payload that is damaged or does not decode logs an error and also yields null.
    std::shared_ptr<BundleObject> LoadAsset(std::string_view name, AssetType type);

    // Closes the file. With `unloadAllLoadedObjects` every object loaded from this bundle that
    // is still alive is destroyed; otherwise they stay usable.
    void Unload(bool unloadAllLoadedObjects);

    bool isOpen() const { return _file && _file->isOpen(); }
    const std::string &path() const { return _path; }
    const std::vector<BundleEntry> &entries() const { return _file->entries(); }

    // The engine's release of one asset: frees what it holds (its holders see it empty).
    static void UnloadAsset(const std::shared_ptr<BundleObject> &object);
    // Sweeps the engine's list of live assets, forgetting those nothing references any more,
    // and gives how many are still alive.
    static size_t UnloadUnusedAssets();

    ~Bundle();

private:
    Bundle(std::string path, std::unique_ptr<BundleFile> file);

    std::string _path;
    std::unique_ptr<BundleFile> _file;
    std::vector<std::weak_ptr<BundleObject>> _loaded;
};

} // namespace velmor::engine
