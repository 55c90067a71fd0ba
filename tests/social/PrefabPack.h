#pragma once
// A content pack of object templates for the tests that place templates into UI graph nodes:
// one bundle below the resource manager's pack directory and its index, read for the test and
// released again (with everything loaded from it) afterwards.

#include "social/MediaFiles.h"

#include "engine/BundleWriter.h"
#include "res/ResourcesManager.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmor::test {

class PrefabPack {
public:
    static constexpr const char *CARD = "ui/prefab/Card.prefab";
    static constexpr const char *NOTE = "ui/prefab/note.txt";
    static constexpr const char *MISSING = "ui/prefab/None.prefab";

    PrefabPack() {
        MediaFiles::dir();
        engine::BundleWriter writer;
        writer.add("Card", engine::BundleAssetKind::ObjectTemplate, bytes(R"({"name": "Card",
            "position": [5, 6, 7], "rotation": [0, 0.6, 0, 0.8], "scale": [2, 2, 2],
            "children": [{"name": "Face", "position": [1, 0, 0], "scale": [3, 3, 3]}]})"));
        writer.add("note", engine::BundleAssetKind::TextAsset, bytes("not a template"));
        std::filesystem::create_directories(ResourcesManager::PACK_PATH());
        writer.writeTo(ResourcesManager::PACK_PATH() + "prefabs.ab");
        std::vector<std::uint8_t> index = {0, 0, 0, 2};
        for (const char *text : {"Card", CARD, "prefabs.ab", "note", NOTE, "prefabs.ab"}) {
            std::string s = text;
            index.push_back(std::uint8_t(s.size() >> 8));
            index.push_back(std::uint8_t(s.size()));
            index.insert(index.end(), s.begin(), s.end());
        }
        ResourcesManager::readIndexBytes("prefabs", index.data(), index.size());
    }
    ~PrefabPack() { ResourcesManager::DestroyAll(); }
    PrefabPack(const PrefabPack &) = delete;
    PrefabPack &operator=(const PrefabPack &) = delete;

private:
    static std::vector<std::uint8_t> bytes(const std::string &text) {
        return {text.begin(), text.end()};
    }
};

} // namespace velmor::test
