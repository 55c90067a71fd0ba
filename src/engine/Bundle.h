#pragma once
// The engine's bundle: a file of packed assets (docs/bundle.md) opened from a full path, from
// which assets load synchronously by name and type. Closing keeps or destroys what was loaded.
//
// Main thread only, like every engine call.

#include "engine/BundleFile.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

class Object;

// The runtime type a caller asks for. Object matches an asset of any kind.
enum class AssetType { Object, AudioClip, Texture, TextAsset, GameObject };

const char *assetTypeName(AssetType type);

class Bundle {
public:
    // Null when the file is missing or unreadable (a damaged file also logs a warning).
    static std::shared_ptr<Bundle> LoadFromFile(const std::string &path);

    // Null when the bundle holds no asset of that name and type, or when it is closed. A
    // damaged payload logs an error and also yields null.
    std::shared_ptr<Object> LoadAsset(const std::string &name, AssetType type);

    // Closes the file. With `unloadAllLoadedObjects` every object loaded from this bundle is
    // destroyed; otherwise they stay usable.
    void Unload(bool unloadAllLoadedObjects);

    bool isOpen() const { return _file && _file->isOpen(); }
    const std::string &path() const { return _path; }
    const std::vector<BundleEntry> &entries() const;

    // The audio side of a loaded object, for callers that only hold the base type. All four
    // are false / do nothing for objects that are not audio clips.
    static bool isAudioClip(const Object &object);
    static bool preloadsAudioData(const Object &object);
    static bool audioDataLoaded(const Object &object);
    static void loadAudioData(Object &object);
    static void unloadAudioData(Object &object);

    // The engine's asset release: drops one asset's data, and sweeps what nothing references.
    static void unloadAsset(const std::shared_ptr<Object> &object);
    static void unloadUnusedAssets();

private:
    Bundle(std::string path, std::unique_ptr<BundleFile> file);

    std::string _path;
    std::unique_ptr<BundleFile> _file;
    std::vector<std::weak_ptr<Object>> _loaded;
};

} // namespace velmor::engine
