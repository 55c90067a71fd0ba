#pragma once
// Loads assets by asset path from the bundles of unpacked content packs, remembers what is
// loaded, tags loaded assets with optional group names so one screen's or one game's assets
// are released together, and opens and closes bundle files on demand.
//
// Main thread only; it takes no locks. All state is static and lives until DestroyAll.

#include "engine/Bundle.h"
#include "engine/BundleCodecs.h" // AssetTypeOf for the engine classes of typed loads
#include "res/AssetConfig.h"
#include "res/AssetEntity.h"
#include "res/AssetPack.h"
#include "res/AssetPathTable.h"
#include "res/IndexReader.h"

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace velmor {

// A typed load found an object of another type.
class InvalidCastException : public std::bad_cast {
public:
    explicit InvalidCastException(std::string message) : _message(std::move(message)) {}
    const char *what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

class ResourcesManager {
public:
    using Object = std::shared_ptr<engine::BundleObject>;
    using Type = engine::AssetType;
    using GroupName = std::optional<std::string>;

    static constexpr const char *INDEX_FILE_NAME = "asset_config.bytes";
    static constexpr const char *NOT_FIND = " Not Find! ";

    // Platform directory name. Scripts may change it; RES_PATH and PACK_PATH are computed once,
    // on first use, and do not follow.
    static constexpr const char *DEFAULT_OS_DIR = "Android";
    static std::string OS_Dir;
    static const std::string &RES_PATH();
    static const std::string &PACK_PATH();

    // Reads PACK_PATH + basePath + "/asset_config.bytes" once. A missing file leaves the base
    // path unread; a truncated file raises std::out_of_range.
    static void ReadAssetConfig(const std::string &base_path);
    // The same for index bytes already in memory (fuzzing, tools).
    static void readIndexBytes(const std::string &base_path, const uint8_t *data, size_t size);

    static Object LoadObject(const std::string &path, Type type);
    static Object LoadObjectByGroup(const std::string &path, Type type, const GroupName &groupName);
    template <class T> static std::shared_ptr<T> LoadObject(const std::string &path);
    template <class T>
    static std::shared_ptr<T> LoadObjectByGroup(const std::string &path,
                                                const GroupName &groupName);

    static void UnLoad(const std::string &path);
    static void UnLoadGroup(const GroupName &groupName);
    static void UnLoadBundle(const std::string &packPath);
    static void DestroyAll();

    static AssetConfig *GetAssetConfig(const std::string &assetPath);
    // The bundle path must be registered (std::out_of_range otherwise).
    static AssetPack &GetAssetPack(const AssetConfig &config);

    // Read-only views for diagnostics and tests.
    static bool isLoaded(const std::string &path) { return _resMap.count(path) != 0; }
    static const AssetEntity *entity(const std::string &path);
    static bool isBundleOpen(const std::string &packPath) {
        return _bundleMap.count(packPath) != 0;
    }
    static bool isConfigRead(const std::string &basePath) {
        return _config_load_map.count(basePath) != 0;
    }
    static std::vector<std::string> groupPaths(const std::string &groupName);
    static size_t openBundleCount() { return _bundleMap.size(); }

private:
    using EntityPtr = std::shared_ptr<AssetEntity>;
    // Lets the string-keyed registries be searched with views, without a temporary string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <class V>
    using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

    static Object __LoadObject(const GroupName &groupName, const AssetConfig &config, Type type);
    static void __AddByGroup(const EntityPtr &entity);
    static void __RemoveByGroup(const EntityPtr &entity);
    static void releaseObject(const EntityPtr &entity);
    [[noreturn]] static void throwInvalidCast(const std::string &path, Type found, Type wanted);

    using Bytes = IndexBytes;

    static void readIndex(const std::string &base_path, Bytes bytes);
    static AssetPack &packFor(std::string_view packPath);

    // The bytes of every index read and the records made from them (one block per index),
    // referenced from the maps and pack lists until DestroyAll.
    static std::deque<Bytes> _indexBytes;
    static std::vector<LargeBlock> _recordBlocks;
    static AssetPathTable _assetConfigMapByPath;
    static TextMap<AssetPack> _packMap;
    static TextMap<EntityPtr> _resMap;
    static TextMap<std::shared_ptr<engine::Bundle>> _bundleMap;
    static TextMap<bool> _config_load_map;
    static TextMap<std::vector<EntityPtr>> _groupMap;
};

template <class T> std::shared_ptr<T> ResourcesManager::LoadObject(const std::string &path) {
    return LoadObjectByGroup<T>(path, std::nullopt);
}

template <class T>
std::shared_ptr<T> ResourcesManager::LoadObjectByGroup(const std::string &path,
                                                       const GroupName &groupName) {
    constexpr Type type = engine::AssetTypeOf<T>::value;
    Object obj = LoadObjectByGroup(path, type, groupName);
    if (!obj)
        return nullptr;
    auto typed = obj->template get<T>();
    if (!typed)
        throwInvalidCast(path, obj->type(), type);
    return typed;
}

} // namespace velmor
