#include "res/ResourcesManager.h"

#include "engine/Debug.h"
#include "engine/Files.h"
#include "engine/Paths.h"
#include "res/IndexReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

std::string ResourcesManager::OS_Dir = ResourcesManager::DEFAULT_OS_DIR;
std::vector<LargeBlock> ResourcesManager::_recordBlocks;
AssetPathTable ResourcesManager::_assetConfigMapByPath;
std::deque<ResourcesManager::Bytes> ResourcesManager::_indexBytes;
ResourcesManager::TextMap<AssetPack> ResourcesManager::_packMap;
ResourcesManager::TextMap<ResourcesManager::EntityPtr> ResourcesManager::_resMap;
ResourcesManager::TextMap<std::shared_ptr<engine::Bundle>> ResourcesManager::_bundleMap;
ResourcesManager::TextMap<bool> ResourcesManager::_config_load_map;
ResourcesManager::TextMap<std::vector<ResourcesManager::EntityPtr>> ResourcesManager::_groupMap;

namespace {

namespace fs = std::filesystem;

// The class's paths are fixed when it is first used, and at that moment OS_Dir still holds its
// initial value: no write to OS_Dir, earlier or later, moves the resource directory.
const std::string &resPath() {
    static const std::string path =
        engine::Paths::persistentDataPath() + "/" + ResourcesManager::DEFAULT_OS_DIR + "/";
    return path;
}

// Whole-file read. False with errno ENOENT when the file does not exist, with another errno
// when it exists but cannot be read (a directory, no permission, an I/O error).
bool readWholeFile(const std::string &path, IndexBytes &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ok = false;
    }
    size_t done = 0;
    if (ok) {
        size_t size = static_cast<size_t>(st.st_size);
        // Not zero-filled first: every byte kept is one read from the file.
        out.block = allocateLargeBlock(size, false);
        while (done < size) {
            ssize_t n = ::read(fd, out.data() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        out.size = done; // a file that shrank while being read reads as what was there
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// A name from an index or an asset list below the pack directory, or nothing when it leaves it.
// The index format lets names hold "." and ".." pieces and doubled slashes, resolved by name (a
// bundle "in/./../in/side.ab" is "in/side.ab"); what the resolved name may reach is the one
// path-safety rule's to say.
std::optional<std::string> insidePackDirectory(const fs::path &relative) {
    auto inside = engine::Files::resolveInside(ResourcesManager::PACK_PATH(),
                                               relative.lexically_normal().generic_string());
    if (!inside)
        return std::nullopt;
    return inside->string();
}

// Equality of two short texts without a library call: most records of a large index repeat
// the previous record's bundle path, so this runs once per record. Whole words, the last one
// overlapping the one before, so a text of eight bytes or more takes no byte-by-byte tail.
bool sameText(std::string_view a, std::string_view b) {
    size_t n = a.size();
    if (n != b.size())
        return false;
    auto word = [](const char *p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    if (n >= 8) {
        uint64_t differ = word(a.data() + n - 8) ^ word(b.data() + n - 8);
        for (size_t i = 0; i + 8 < n; i += 8)
            differ |= word(a.data() + i) ^ word(b.data() + i);
        return differ == 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The addresses of consecutive records as a random-access range, so that a bundle list takes
// a run of them in one insert without filling its room with nulls first.
struct RecordAddresses {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = AssetConfig *;
    using difference_type = std::ptrdiff_t;
    using pointer = AssetConfig *const *;
    using reference = AssetConfig *;

    AssetConfig *at;
    AssetConfig *operator*() const { return at; }
    AssetConfig *operator[](difference_type n) const { return at + n; }
    RecordAddresses &operator++() { return ++at, *this; }
    RecordAddresses operator++(int) { return {at++}; }
    RecordAddresses &operator--() { return --at, *this; }
    RecordAddresses operator--(int) { return {at--}; }
    RecordAddresses &operator+=(difference_type n) { return at += n, *this; }
    RecordAddresses &operator-=(difference_type n) { return at -= n, *this; }
    RecordAddresses operator+(difference_type n) const { return {at + n}; }
    friend RecordAddresses operator+(difference_type n, RecordAddresses r) { return {r.at + n}; }
    RecordAddresses operator-(difference_type n) const { return {at - n}; }
    difference_type operator-(RecordAddresses other) const { return at - other.at; }
    auto operator<=>(const RecordAddresses &) const = default;
};

} // namespace

const std::string &ResourcesManager::RES_PATH() {
    return resPath();
}

const std::string &ResourcesManager::PACK_PATH() {
    static const std::string path = resPath() + "Pack/";
    return path;
}

void ResourcesManager::ReadAssetConfig(const std::string &base_path) {
    if (_config_load_map.count(base_path))
        return;
    // Base paths come from the content server's asset configuration list; one that would leave
    // the pack directory names no pack and reads as a missing index.
    std::optional<std::string> index = insidePackDirectory(fs::path(base_path) / INDEX_FILE_NAME);
    if (!index) {
        engine::Debug::LogWarning("base path leaves the pack directory: " + base_path);
        return;
    }
    std::string file = PACK_PATH() + base_path + "/" + INDEX_FILE_NAME;
    Bytes bytes;
    if (!readWholeFile(*index, bytes)) {
        // Not there yet: the pack may be unpacked later, and a later call tries again.
        if (errno == ENOENT)
            return;
        throw std::runtime_error(file + ": " + std::strerror(errno));
    }
    readIndex(base_path, std::move(bytes));
}

void ResourcesManager::readIndexBytes(const std::string &base_path, const uint8_t *data,
                                      size_t size) {
    if (_config_load_map.count(base_path))
        return;
    Bytes bytes{allocateLargeBlock(size, false), size};
    if (size)
        std::memcpy(bytes.data(), data, size);
    readIndex(base_path, std::move(bytes));
}

// One pass over the bytes parses every record into place, hashes its path and notes where each
// run of records of one bundle starts; the path table and the bundle lists are filled after it,
// each in a pass of its own that keeps little else in the cache.
void ResourcesManager::readIndex(const std::string &base_path, Bytes bytes) {
    // The records' texts are views into these bytes, kept as long as the records. An index
    // that registered nothing (empty, damaged at its start) is not kept, so retrying a broken
    // index does not pile up copies of it.
    const Bytes &kept = _indexBytes.emplace_back(std::move(bytes));
    size_t registered = 0;
    struct DropIfUnused {
        const size_t &registered;
        size_t blocksBefore;
        ~DropIfUnused() {
            if (registered)
                return;
            _indexBytes.pop_back();
            _recordBlocks.resize(blocksBefore);
        }
    } dropIfUnused{registered, _recordBlocks.size()};

    IndexReader reader(kept.data(), kept.size);
    int32_t count = reader.readInt();
    // Each record takes at least 6 bytes, which bounds what a damaged count can allocate.
    size_t possible = std::min<size_t>(count > 0 ? size_t(count) : 0, kept.size / 6);
    // Raw storage: AssetConfig is an aggregate of views, so the block's records come to life
    // as they are written, each once.
    auto *block = static_cast<AssetConfig *>(
        _recordBlocks.emplace_back(allocateLargeBlock(possible * sizeof(AssetConfig), false))
            .get());
    LargeBlock hashBlock = allocateLargeBlock(possible * sizeof(size_t), false);
    auto *hashes = static_cast<size_t *>(hashBlock.get());
    // Where each run of records naming one bundle starts: most records of a large index repeat
    // the previous record's bundle path, and a run takes one bundle lookup.
    std::vector<size_t> runStarts;

    size_t parsed = 0;
    std::exception_ptr truncated;
    try {
        std::string_view previousPackPath;
        for (; parsed < possible; ++parsed) {
            // Read straight into the record: texts taken through locals and then copied in
            // were written and read back through the stack in mismatched widths, which
            // stalled every record on a failed store-to-load forward.
            AssetConfig &record = block[parsed];
            reader.readRecord(record.Name, record.Path, record.PackPath);
            hashes[parsed] = AssetPathTable::hashOf(record.Path);
            if (!parsed || !sameText(record.PackPath, previousPackPath))
                runStarts.push_back(parsed);
            previousPackPath = record.PackPath;
        }
    } catch (const std::out_of_range &) {
        truncated = std::current_exception(); // register what came before, then raise
    }

    registered = _assetConfigMapByPath.insertRun(block, hashes, parsed);
    runStarts.push_back(parsed);
    for (size_t run = 0; run + 1 < runStarts.size() && runStarts[run] < registered; ++run) {
        size_t first = runStarts[run], end = std::min(runStarts[run + 1], registered);
        auto &list = packFor(block[first].PackPath).AssetList;
        // Room for the whole run at once, still growing geometrically when many short runs
        // name one bundle; then the run's addresses are written once each.
        if (list.capacity() - list.size() < end - first)
            list.reserve(std::max(list.size() + (end - first), list.capacity() * 2));
        list.insert(list.end(), RecordAddresses{block + first}, RecordAddresses{block + end});
    }
    if (registered < parsed) {
        engine::Debug::LogError(block[registered].Path);
        return;
    }
    if (truncated)
        std::rethrow_exception(truncated);
    // A count the bytes cannot hold fails on its first missing record.
    if (possible < size_t(std::max(count, 0)))
        reader.readStringView();
    _config_load_map[base_path] = true;
}

ResourcesManager::Object ResourcesManager::LoadObject(const std::string &path, Type type) {
    return LoadObjectByGroup(path, type, std::nullopt);
}

ResourcesManager::Object ResourcesManager::LoadObjectByGroup(const std::string &path, Type type,
                                                             const GroupName &groupName) {
    if (auto it = _resMap.find(path); it != _resMap.end()) {
        EntityPtr entity = it->second;
        if (entity->GroupName != groupName) {
            __RemoveByGroup(entity);
            entity->GroupName = groupName;
            __AddByGroup(entity);
        }
        return entity->Obj;
    }
    AssetConfig *config = _assetConfigMapByPath.find(path);
    if (!config)
        return nullptr;
    return __LoadObject(groupName, *config, type);
}

ResourcesManager::Object ResourcesManager::__LoadObject(const GroupName &groupName,
                                                        const AssetConfig &config, Type type) {
    std::shared_ptr<engine::Bundle> bundle;
    if (auto it = _bundleMap.find(config.PackPath); it != _bundleMap.end()) {
        bundle = it->second;
    } else {
        // A bundle path from a downloaded index that would leave the pack directory is not
        // opened: it cannot name a bundle of the pack.
        std::optional<std::string> file = insidePackDirectory(std::string(config.PackPath));
        if (!file) {
            engine::Debug::LogWarning("bundle path leaves the pack directory: " +
                                      std::string(config.PackPath));
            throw std::runtime_error(std::string(config.PackPath) + NOT_FIND);
        }
        bundle = engine::Bundle::LoadFromFile(*file);
        if (!bundle)
            throw std::runtime_error(std::string(config.PackPath) + NOT_FIND);
        _bundleMap.emplace(std::string(config.PackPath), bundle);
    }
    Object obj = bundle->LoadAsset(config.Name, type);
    if (obj && obj->isAudioClip() && !obj->preloadAudioData())
        obj->LoadAudioData();

    auto entity = std::make_shared<AssetEntity>();
    entity->Obj = obj;
    entity->GroupName = groupName;
    entity->Path = config.Path;
    entity->PackPath = config.PackPath;
    __AddByGroup(entity);

    AssetPack &pack = GetAssetPack(config);
    pack.AlreadyNum += 1;
    if (static_cast<size_t>(pack.AlreadyNum) >= pack.AssetList.size())
        UnLoadBundle(entity->PackPath);

    _resMap[entity->Path] = entity;
    return obj;
}

void ResourcesManager::__AddByGroup(const EntityPtr &entity) {
    if (!entity->GroupName || entity->GroupName->empty())
        return;
    _groupMap[*entity->GroupName].push_back(entity);
}

void ResourcesManager::__RemoveByGroup(const EntityPtr &entity) {
    if (!entity->GroupName || entity->GroupName->empty())
        return;
    auto group = _groupMap.find(*entity->GroupName);
    if (group == _groupMap.end())
        return;
    auto &list = group->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->Path == entity->Path) {
            list.erase(it);
            return;
        }
    }
}

void ResourcesManager::releaseObject(const EntityPtr &entity) {
    if (entity->Obj)
        engine::Bundle::UnloadAsset(entity->Obj);
}

void ResourcesManager::UnLoadBundle(const std::string &packPath) {
    auto it = _bundleMap.find(packPath);
    if (it == _bundleMap.end())
        return;
    auto bundle = it->second;
    _bundleMap.erase(it);
    bundle->Unload(false);
}

void ResourcesManager::UnLoad(const std::string &path) {
    auto it = _resMap.find(path);
    if (it == _resMap.end())
        return;
    EntityPtr entity = it->second;
    const auto &obj = entity->Obj;
    if (obj && obj->isAudioClip() && !obj->preloadAudioData() && obj->audioDataLoaded())
        obj->UnloadAudioData();
    releaseObject(entity);
    _resMap.erase(it);
    __RemoveByGroup(entity);

    AssetConfig *config = _assetConfigMapByPath.find(path);
    if (!config)
        return;
    const std::string packPath(config->PackPath);
    AssetPack &pack = GetAssetPack(*config);
    pack.AlreadyNum = 0;
    for (AssetConfig *sibling : pack.AssetList) {
        if (sibling->Path == path)
            continue;
        auto loaded = _resMap.find(sibling->Path);
        if (loaded == _resMap.end())
            continue;
        EntityPtr other = loaded->second;
        releaseObject(other);
        __RemoveByGroup(other);
        _resMap.erase(loaded);
    }
    UnLoadBundle(packPath);
}

void ResourcesManager::UnLoadGroup(const GroupName &groupName) {
    if (!groupName || groupName->empty())
        return;
    auto group = _groupMap.find(*groupName);
    if (group == _groupMap.end())
        return;
    // Work on a copy: releasing touches other registries, never this list, but the list is
    // emptied as a whole afterwards.
    std::vector<EntityPtr> members = group->second;
    for (const EntityPtr &entity : members) {
        const auto &obj = entity->Obj;
        if (obj && obj->isAudioClip() && obj->audioDataLoaded() && !obj->preloadAudioData())
            obj->UnloadAudioData();
        releaseObject(entity);
        _resMap.erase(entity->Path);
        if (!entity->PackPath.empty())
            UnLoadBundle(entity->PackPath);
    }
    _groupMap[*groupName].clear();
}

void ResourcesManager::DestroyAll() {
    for (auto &[path, entity] : _resMap)
        releaseObject(entity);
    for (auto &[packPath, bundle] : _bundleMap)
        bundle->Unload(true);
    _assetConfigMapByPath.clear();
    _packMap.clear();
    _config_load_map.clear();
    _bundleMap.clear();
    _resMap.clear();
    _groupMap.clear();
    _recordBlocks.clear();
    _indexBytes.clear();
    engine::Bundle::UnloadUnusedAssets();
}

AssetPack &ResourcesManager::packFor(std::string_view packPath) {
    auto it = _packMap.find(packPath);
    if (it == _packMap.end())
        it = _packMap.emplace(std::string(packPath), AssetPack{}).first;
    return it->second;
}

AssetConfig *ResourcesManager::GetAssetConfig(const std::string &assetPath) {
    return _assetConfigMapByPath.find(assetPath);
}

AssetPack &ResourcesManager::GetAssetPack(const AssetConfig &config) {
    auto it = _packMap.find(config.PackPath);
    if (it == _packMap.end())
        throw std::out_of_range("bundle path not registered: " + std::string(config.PackPath));
    return it->second;
}

const AssetEntity *ResourcesManager::entity(const std::string &path) {
    auto it = _resMap.find(path);
    return it == _resMap.end() ? nullptr : it->second.get();
}

std::vector<std::string> ResourcesManager::groupPaths(const std::string &groupName) {
    std::vector<std::string> paths;
    auto it = _groupMap.find(groupName);
    if (it != _groupMap.end())
        for (const auto &e : it->second)
            paths.push_back(e->Path);
    return paths;
}

void ResourcesManager::throwInvalidCast(const std::string &path, Type found, Type wanted) {
    throw InvalidCastException(std::string("Specified cast is not valid: ") + path + " is a " +
                               engine::assetTypeName(found) + ", not a " +
                               engine::assetTypeName(wanted));
}

} // namespace velmor
