#include "res/UIPackageSource.h"

#include "engine/BundleCodecs.h"
#include "engine/Texture.h"
#include "res/ResourcesManager.h"

namespace velmor {
namespace {

engine::AssetType assetTypeOf(ui::PackageFileType type) {
    switch (type) {
    case ui::PackageFileType::TextAsset:
        return engine::AssetType::TextAsset;
    case ui::PackageFileType::Texture:
        return engine::AssetType::Texture;
    case ui::PackageFileType::AudioClip:
        return engine::AssetType::AudioClip;
    }
    return engine::AssetType::Object;
}

} // namespace

void useResourcesManagerFor(ui::UIPackages &packages) {
    packages.setLoader(
        [](const std::string &assetPath,
           ui::PackageFileType type) -> std::optional<std::vector<std::uint8_t>> {
            // A missing bundle raises " Not Find! " out of here; the toolkit logs it.
            auto asset = ResourcesManager::LoadObject(assetPath, assetTypeOf(type));
            if (!asset)
                return std::nullopt;
            // The toolkit takes files as bytes; only text assets are bytes as loaded.
            if (auto text = asset->get<engine::BundleTextAsset>())
                return text->bytes;
            return std::nullopt;
        },
        [](const std::string &assetPath) { ResourcesManager::UnLoad(assetPath); });
    // Image children that name a texture by asset path: the texture's picture, shared with the
    // loaded asset (no copy), and kept alive by the image while it shows it.
    packages.setTextureLoader(
        [](const std::string &assetPath) -> std::shared_ptr<const engine::Image> {
            auto asset = ResourcesManager::LoadObject(assetPath, engine::AssetType::Texture);
            if (!asset)
                return nullptr;
            auto texture = asset->get<engine::Texture>();
            if (!texture)
                return nullptr;
            return std::shared_ptr<const engine::Image>(texture, &texture->image);
        });
}

} // namespace velmor
