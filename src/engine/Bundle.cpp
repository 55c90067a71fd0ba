/*
 * Loads assets from a bundle file and tracks the resulting objects without owning them. LoadAsset
 * finds the entry, reads its bytes, has the codec for its kind build the object, and records a
 * weak reference both in the bundle and in a list shared by all bundles. Unload works from the
 * first list, UnloadUnusedAssets from the second. Nothing is cached: loading a name twice builds
 * two objects.
 */
#include "engine/Bundle.h"

#include "engine/Debug.h"

#include <algorithm>

namespace velmor::engine {
namespace {

using WeakList = std::vector<std::weak_ptr<BundleObject>>;

// Every object any bundle made and that may still be alive, for UnloadUnusedAssets.
WeakList &liveAssets() {
    static WeakList live;
    return live;
}

void forgetExpired(WeakList &list) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::weak_ptr<BundleObject> &w) { return w.expired(); }),
               list.end());
}

// Appends, sweeping expired entries only when the list has doubled since its last sweep, so
// that a long run of loads costs amortised constant time each.
void track(WeakList &list, const std::shared_ptr<BundleObject> &object) {
    // A full list is the moment push_back would reallocate anyway. If 10 of 64 entries have
    // expired, 54 remain and room for at least 172 is reserved, which puts the next sweep well
    // off.
    if (list.size() >= 64 && list.size() == list.capacity()) {
        forgetExpired(list);
        list.reserve(list.size() * 2 + 64);
    }
    list.push_back(object);
}

std::optional<BundleAssetKind> kindFor(AssetType type) {
    switch (type) {
    case AssetType::Object:
        return std::nullopt;
    case AssetType::AudioClip:
        return BundleAssetKind::AudioClip;
    case AssetType::Texture:
        return BundleAssetKind::Texture;
    case AssetType::TextAsset:
        return BundleAssetKind::TextAsset;
    case AssetType::GameObject:
        return BundleAssetKind::ObjectTemplate;
    }
    return std::nullopt;
}

} // namespace

Bundle::Bundle(std::string path, std::unique_ptr<BundleFile> file)
    : _path(std::move(path)), _file(std::move(file)) {}

Bundle::~Bundle() = default;

std::shared_ptr<Bundle> Bundle::LoadFromFile(const std::string &path) {
    std::string error;
    auto file = BundleFile::open(path, error);
    if (!file) {
        // An open that fails without an error text returns null with no warning.
        if (!error.empty())
            Debug::LogWarning("bundle " + path + ": " + error);
        return nullptr;
    }
    return std::shared_ptr<Bundle>(new Bundle(path, std::move(file)));
}

std::shared_ptr<BundleObject> Bundle::LoadAsset(std::string_view nameView, AssetType type) {
    std::string name(nameView);
    if (!isOpen())
        return nullptr;
    const BundleEntry *entry = _file->find(name, kindFor(type));
    if (!entry)
        return nullptr;
    // The codec follows the kind stored in the entry, not the requested type, since
    // AssetType::Object names no kind.
    auto codec = BundleAssetCodec::forKind(entry->kind);
    if (!codec) {
        Debug::LogError("bundle " + _path + ": no loader for " + bundleAssetKindName(entry->kind) +
                        " asset " + name);
        return nullptr;
    }
    std::string error;
    auto bytes = _file->read(*entry, error);
    if (!bytes) {
        Debug::LogError("bundle " + _path + ": " + error);
        return nullptr;
    }
    // Only audio entries can turn preloading off; other kinds always pass true.
    bool preload = entry->kind != BundleAssetKind::AudioClip || entry->preloadsAudio();
    auto object = codec->create(name, *bytes, preload, error);
    if (!object) {
        Debug::LogError("bundle " + _path + ": " + name + ": " + error);
        return nullptr;
    }
    auto loaded = std::make_shared<BundleObject>(name, entry->kind, std::move(object), codec);
    track(_loaded, loaded);
    track(liveAssets(), loaded);
    return loaded;
}

void Bundle::Unload(bool unloadAllLoadedObjects) {
    if (unloadAllLoadedObjects) {
        // Objects that nobody holds any more fail to lock and are skipped.
        for (auto &weak : _loaded)
            if (auto object = weak.lock())
                object->destroy();
    }
    // Cleared in both cases, so objects spared by Unload(false) are out of reach of a later
    // Unload(true).
    _loaded.clear();
    if (_file)
        _file->close();
}

void Bundle::UnloadAsset(const std::shared_ptr<BundleObject> &object) {
    if (object)
        object->destroy();
}

// Destroys nothing itself: it drops expired entries and returns how many objects are still alive,
// across all bundles.
size_t Bundle::UnloadUnusedAssets() {
    forgetExpired(liveAssets());
    return liveAssets().size();
}

} // namespace velmor::engine
