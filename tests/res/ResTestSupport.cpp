/*
 * Sets up the shared ground for the resource manager tests: files written under a temporary pack
 * directory, and codecs whose objects record what happens to them. A test writes bundles and an
 * index, has the manager read the index, then inspects the fake objects and the captured log. The
 * fixture puts the manager, codecs and log output into a known state before a test and undoes that
 * afterwards.
 */
#include "ResTestSupport.h"

#include "engine/Paths.h"
#include "res/ResourcesManager.h"
#include "support/PersistentRoot.h"

#include <fstream>

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using engine::BundleAssetKind;

template <class T> class FakeCodec : public engine::BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes,
                                 bool preloadAudio, std::string &error) override {
        auto object = std::make_shared<T>();
        object->text.assign(bytes.begin(), bytes.end());
        // Payloads carry the asset's name, so an asset named "undecodable" is enough to make
        // decoding fail.
        if (object->text.find("undecodable") != std::string::npos) {
            error = "cannot decode";
            return nullptr;
        }
        object->preload = preloadAudio;
        object->audioLoaded = preloadAudio;
        return object;
    }
    // Destruction is just marked, so a test still holding the object can read the flag after the
    // manager released it.
    void destroy(void *object) override { static_cast<T *>(object)->destroyed = true; }
    bool preloadsAudioData(const void *object) const override {
        return static_cast<const T *>(object)->preload;
    }
    bool audioDataLoaded(const void *object) const override {
        return static_cast<const T *>(object)->audioLoaded;
    }
    bool loadAudioData(void *object) override {
        auto *clip = static_cast<T *>(object);
        ++clip->audioLoads;
        // The attempt is counted even when a text containing "silent" makes it fail.
        clip->audioLoaded = clip->text.find("silent") == std::string::npos;
        return clip->audioLoaded;
    }
    void unloadAudioData(void *object) override {
        auto *clip = static_cast<T *>(object);
        clip->audioLoaded = false;
        ++clip->audioUnloads;
    }
};

// The manager's paths are fixed from this program's path before the first test, whichever
// test or fixture of the program would reach the manager first.
class Environment : public testing::Environment {
public:
    // The root comes first because PACK_PATH is computed once and would otherwise be fixed without
    // it.
    void SetUp() override {
        (void)persistentRoot();
        (void)ResourcesManager::PACK_PATH();
    }
};

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// pointer.
[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new Environment);

void writeFile(const fs::path &file, const std::vector<uint8_t> &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes a two-byte length, high byte first, then the characters: "ui/a" becomes 00 04 and four
// bytes. Lengths above 65535 do not fit.
void putString(std::vector<uint8_t> &out, const std::string &s) {
    out.push_back(uint8_t(s.size() >> 8));
    out.push_back(uint8_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

} // namespace

const fs::path &persistentRoot() {
    static const fs::path &root = freshPersistentRoot();
    return root;
}

fs::path packDir() {
    return persistentRoot() / "Android" / "Pack";
}

// Layout is a big-endian 32-bit count, then name, path and packPath per record. A given count
// replaces just the header, so -1 writes FF FF FF FF and the records still follow.
std::vector<uint8_t> indexBytes(const std::vector<Record> &records,
                                std::optional<int32_t> written) {
    int32_t count = written.value_or(static_cast<int32_t>(records.size()));
    std::vector<uint8_t> out = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                                uint8_t(count)};
    for (const auto &r : records) {
        putString(out, r.name);
        putString(out, r.path);
        putString(out, r.packPath);
    }
    return out;
}

void writeIndex(const std::string &basePath, const std::vector<uint8_t> &bytes) {
    writeFile(packDir() / basePath / "asset_config.bytes", bytes);
}

void writeIndex(const std::string &basePath, const std::vector<Record> &records) {
    writeIndex(basePath, indexBytes(records));
}

void writeBundle(const std::string &packPath, const std::vector<Asset> &assets) {
    engine::BundleWriter writer;
    for (const auto &a : assets) {
        std::string payload = a.name;
        // The length 12 is explicit because the literal holds zero bytes, which would otherwise
        // end the string after "RIFF".
        if (a.kind == BundleAssetKind::AudioClip)
            payload = std::string("RIFF\0\0\0\0WAVE", 12) + payload;
        if (a.kind == BundleAssetKind::Texture)
            payload = "\x89PNG\r\n\x1a\n" + payload;
        writer.add(a.name, a.kind, {payload.begin(), payload.end()}, a.preloadAudio);
    }
    writeFile(packDir() / packPath, writer.build());
}

void ResFixture::SetUp() {
    engine::BundleAssetCodec::install(BundleAssetKind::AudioClip,
                                      std::make_shared<FakeCodec<FakeClip>>());
    engine::BundleAssetCodec::install(BundleAssetKind::Texture,
                                      std::make_shared<FakeCodec<FakeTexture>>());
    engine::BundleAssetCodec::install(BundleAssetKind::TextAsset,
                                      std::make_shared<FakeCodec<FakeText>>());
    engine::Debug::setOutput([this](engine::LogType type, const std::string &text) {
        _log.push_back(std::string(engine::logTypeName(type)) + ": " + text);
    });
    // Drops what an earlier test left in the manager before the directory is renewed.
    ResourcesManager::DestroyAll();
    freshPersistentRoot();
}

void ResFixture::TearDown() {
    ResourcesManager::DestroyAll();
    // The installed callback captures this fixture, so it has to go before the fixture is
    // destroyed.
    engine::Debug::setOutput({});
    engine::BundleAssetCodec::restoreDefaults();
}

std::vector<std::string> ResFixture::errors() const {
    std::vector<std::string> out;
    // Keeps lines starting with "error: " and cuts those 7 characters, so "error: x" gives "x".
    for (const auto &line : _log)
        if (line.rfind("error: ", 0) == 0)
            out.push_back(line.substr(7));
    return out;
}

} // namespace velmor::test
