/*
 * Checks that a UI package's descriptor is taken from the asset bundles known to ResourcesManager,
 * and from the built-in resources when the bundle cannot be found. The fixture writes a real
 * bundle and its index, has ResourcesManager read that index, and then connects the package
 * registry to it. One test follows a package from its bundle to its removal, the other goes
 * through a failed bundle load.
 */
#include "ResTestSupport.h"

#include "res/ResourcesManager.h"
#include "res/UIPackageSource.h"
#include "ui/UIPackageWriter.h"

namespace velmor::test {
namespace {

using engine::BundleAssetKind;
using RM = ResourcesManager;

class UIPackageSourceTest : public ResFixture {
protected:
    void SetUp() override {
        ResFixture::SetUp();
        engine::BundleAssetCodec::restoreDefaults();
        ui::PackageDesc desc;
        desc.name = "Lobby";
        engine::BundleWriter writer;
        writer.add("Lobby_fui.bytes", BundleAssetKind::TextAsset, ui::UIPackageWriter::write(desc));
        writer.add("note", BundleAssetKind::TextAsset, {'n'});
        writer.writeTo((packDir() / "ui/lobby.ab").string());
        // The index also places Gone_fui.bytes in ui/gone.ab, which the fixture does not write, so
        // that asset has an index entry but no bundle file behind it.
        writeIndex("base/game", std::vector<Record>{
                                    {"Lobby_fui.bytes", "game/ui/Lobby_fui.bytes", "ui/lobby.ab"},
                                    {"note", "game/ui/note", "ui/lobby.ab"},
                                    {"Gone_fui.bytes", "game/ui/Gone_fui.bytes", "ui/gone.ab"}});
        RM::ReadAssetConfig("base/game");
        useResourcesManagerFor(_packages);
    }

    ui::UIPackages _packages{ui::BuiltinResources(false)};
};

TEST_F(UIPackageSourceTest, DescriptorsComeFromBundlesAndRemovalReleasesTheBundle) {
    auto package = _packages.addPackage("game/ui/Lobby");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->name(), "Lobby");
    EXPECT_TRUE(RM::isLoaded("game/ui/Lobby_fui.bytes"));
    // The note shares a bundle with the descriptor but is loaded separately, so its release below
    // can come only from removing the package.
    RM::LoadObject("game/ui/note", engine::AssetType::TextAsset);
    EXPECT_TRUE(_packages.removePackage("game/ui/Lobby"));
    EXPECT_FALSE(RM::isLoaded("game/ui/Lobby_fui.bytes"));
    EXPECT_FALSE(RM::isLoaded("game/ui/note")) << "UnLoad releases the whole bundle";
    EXPECT_TRUE(errors().empty());
}

TEST_F(UIPackageSourceTest, MissingBundleFallsBackToBuiltinResources) {
    ui::PackageDesc desc;
    desc.name = "Gone";
    // The built-in copy is stored without the .bytes ending that the indexed asset has.
    _packages.builtins().add("game/ui/Gone_fui", ui::UIPackageWriter::write(desc));
    auto package = _packages.addPackage("game/ui/Gone");
    ASSERT_TRUE(package) << "the built-in copy";
    // The fallback is not silent: the failed bundle load still logs one error.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("ui/gone.ab Not Find! "), std::string::npos) << errors()[0];
    EXPECT_FALSE(RM::isLoaded("game/ui/Gone_fui.bytes"));
}

} // namespace
} // namespace velmor::test
