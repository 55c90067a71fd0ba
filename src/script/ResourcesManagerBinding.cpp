// velmor.loom.ResourcesManager for scripts, and the asset classes of the bundles that the
// engine's bindings do not already have: Engine.TextAsset (`name`, `bytes`, `text`) and
// Engine.ObjectTemplate (`name`).
#include "script/Binding.h"

#include "engine/BundleCodecs.h"
#include "res/ResourcesManager.h"

namespace velmor::bind {

// A loaded asset reaches a script as the engine object itself (an Engine.AudioClip,
// Engine.Texture, Engine.TextAsset or Engine.ObjectTemplate), or nil for the remembered null of a
// missing asset. Assets are only ever returned, never taken as arguments.
template <> struct Traits<std::shared_ptr<engine::BundleObject>> {
    static constexpr const char *kind = "object";
    static bool is(lua_State *, int) { return false; }
    static std::shared_ptr<engine::BundleObject> get(lua_State *, int) { return nullptr; }
    static void push(lua_State *L, const std::shared_ptr<engine::BundleObject> &asset) {
        if (!asset) {
            lua_pushnil(L);
            return;
        }
        switch (asset->type()) {
        case engine::AssetType::AudioClip:
            Traits<std::shared_ptr<engine::AudioClip>>::push(L, asset->get<engine::AudioClip>());
            return;
        case engine::AssetType::Texture:
            Traits<std::shared_ptr<engine::Texture>>::push(L, asset->get<engine::Texture>());
            return;
        case engine::AssetType::TextAsset:
            Traits<std::shared_ptr<engine::BundleTextAsset>>::push(
                L, asset->get<engine::BundleTextAsset>());
            return;
        case engine::AssetType::GameObject:
            Traits<std::shared_ptr<engine::BundleObjectTemplate>>::push(
                L, asset->get<engine::BundleObjectTemplate>());
            return;
        case engine::AssetType::Object:
            break;
        }
        lua_pushnil(L);
    }
};

} // namespace velmor::bind

namespace {

using velmor::ResourcesManager;
using velmor::engine::AssetType;

// Engine.Type values arrive as numbers; any other number is a script's mistake, said plainly.
AssetType checkedType(AssetType type) {
    switch (type) {
    case AssetType::Object:
    case AssetType::AudioClip:
    case AssetType::Texture:
    case AssetType::TextAsset:
    case AssetType::GameObject:
        return type;
    }
    throw velmor::bind::ScriptError("unknown asset type " + std::to_string(int(type)) +
                                    " (use an Engine.Type value)");
}

} // namespace

using namespace velmor;

VELMOR_BINDING(ResourcesManager) {
    bind::Class<engine::BundleTextAsset>(L, "Engine", "TextAsset")
        .readonly("name", [](const engine::BundleTextAsset &a) { return a.name; })
        .readonly("bytes",
                  [](const engine::BundleTextAsset &a) {
                      return std::string(a.bytes.begin(), a.bytes.end());
                  })
        .readonly("text", [](const engine::BundleTextAsset &a) { return a.text(); });

    bind::Class<engine::BundleObjectTemplate>(L, "Engine", "ObjectTemplate")
        .readonly("name", [](const engine::BundleObjectTemplate &t) { return t.name; });

    bind::Class<ResourcesManager>(L, "velmor.loom", "ResourcesManager")
        .func("LoadObject",
              [](const std::string &path, AssetType type) {
                  return ResourcesManager::LoadObject(path, checkedType(type));
              })
        .func("LoadObjectByGroup",
              [](const std::string &path, AssetType type, std::optional<std::string> groupName) {
                  return ResourcesManager::LoadObjectByGroup(path, checkedType(type), groupName);
              })
        .func("UnLoad", [](const std::string &path) { ResourcesManager::UnLoad(path); })
        .func(
            "UnLoadGroup",
            [](std::optional<std::string> groupName) { ResourcesManager::UnLoadGroup(groupName); })
        .func("DestroyAll", [] { ResourcesManager::DestroyAll(); })
        .func("ReadAssetConfig",
              [](const std::string &base_path) { ResourcesManager::ReadAssetConfig(base_path); })
        .staticVar("OS_Dir", &ResourcesManager::OS_Dir);
}
