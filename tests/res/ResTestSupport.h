#pragma once
// Shared fixture pieces for the resource manager's tests: a private persistent data path,
// index and bundle writers, and codecs whose objects record what was done to them.

#include "engine/Bundle.h"
#include "engine/BundleWriter.h"
#include "engine/Debug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// What a test codec makes: its text, and what the engine did to it.
struct FakeAsset {
    std::string text;
    bool destroyed = false;
    bool preload = true;
    bool audioLoaded = false;
    int audioLoads = 0;
    int audioUnloads = 0;
};
struct FakeClip : FakeAsset {};
struct FakeTexture : FakeAsset {};
struct FakeText : FakeAsset {};

// The persistent data path of the whole test program, set before the resource manager's
// first use (its paths are computed once).
const std::filesystem::path &persistentRoot();
std::filesystem::path packDir();

struct Record {
    std::string name, path, packPath;
};
// The count written is the number of records unless given.
std::vector<uint8_t> indexBytes(const std::vector<Record> &records,
                                std::optional<int32_t> count = std::nullopt);
void writeIndex(const std::string &basePath, const std::vector<uint8_t> &bytes);
void writeIndex(const std::string &basePath, const std::vector<Record> &records);

struct Asset {
    std::string name;
    engine::BundleAssetKind kind = engine::BundleAssetKind::TextAsset;
    bool preloadAudio = true;
};
// Payloads are the asset's name, behind a WAV or PNG signature for those kinds.
void writeBundle(const std::string &packPath, const std::vector<Asset> &assets);

// Installs the fake codecs for the test's lifetime and captures the engine log.
class ResFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> errors() const;
    std::vector<std::string> _log;
};

template <class T> const T &fake(const std::shared_ptr<engine::BundleObject> &object) {
    return *static_cast<const T *>(object->native().get());
}

} // namespace velmor::test

template <> struct velmor::engine::AssetTypeOf<velmor::test::FakeClip> {
    static constexpr AssetType value = AssetType::AudioClip;
};
template <> struct velmor::engine::AssetTypeOf<velmor::test::FakeTexture> {
    static constexpr AssetType value = AssetType::Texture;
};
template <> struct velmor::engine::AssetTypeOf<velmor::test::FakeText> {
    static constexpr AssetType value = AssetType::TextAsset;
};
