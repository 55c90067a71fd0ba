/*
 * Checks how the resource manager loads, shares, groups and releases assets, and how it treats
 * unusable input. The fixture writes small bundles and an index and has the index read; tests then
 * load by path and look at the returned objects, the open bundles and a load counter. That counter
 * belongs to a bundle, not to a path, and drives closing: once it reaches the number of assets the
 * index lists, the bundle file is closed while its loaded objects stay. Manager state is static,
 * so the fixture clears it between tests.
 */
#include "ResTestSupport.h"

#include "res/ResourcesManager.h"

#include <stdexcept>

namespace velmor::test {
namespace {

using engine::AssetType;
using engine::BundleAssetKind;
using RM = ResourcesManager;

// Two bundles: "ui.bundle" lists a, b, c (c is not in the file); "one.bundle" lists only x;
// "snd.bundle" lists the clips s (streams) and p (preloads); "gone.bundle" has no file.
class ResourcesManagerTest : public ResFixture {
protected:
    void SetUp() override {
        ResFixture::SetUp();
        writeBundle("ui.bundle", {{"a"}, {"b", BundleAssetKind::Texture}});
        writeBundle("one.bundle", {{"x"}});
        writeBundle("sub/snd.bundle", {{"s", BundleAssetKind::AudioClip, false},
                                       {"p", BundleAssetKind::AudioClip, true}});
        // The index decides how many loads close a bundle: three for ui.bundle although its file
        // holds two assets, one for one.bundle, two for sub/snd.bundle.
        writeIndex("base/t", std::vector<Record>{{"a", "ui/a", "ui.bundle"},
                                                 {"b", "ui/b", "ui.bundle"},
                                                 {"c", "ui/c", "ui.bundle"},
                                                 {"x", "one/x", "one.bundle"},
                                                 {"s", "snd/s", "sub/snd.bundle"},
                                                 {"p", "snd/p", "sub/snd.bundle"},
                                                 {"g", "gone/g", "gone.bundle"}});
        RM::ReadAssetConfig("base/t");
    }
    // Gives the load counter of the bundle that lists the path, so "ui/a" and "ui/b" read the same
    // number. The path must be registered, since the config pointer is dereferenced unchecked;
    // after DestroyAll the index has to be read again first.
    static int already(const std::string &path) {
        return RM::GetAssetPack(*RM::GetAssetConfig(path)).AlreadyNum;
    }
};

TEST_F(ResourcesManagerTest, LoadsByPathAndReturnsTheSameObjectAgain) {
    auto a = RM::LoadObject("ui/a", AssetType::TextAsset);
    ASSERT_TRUE(a);
    EXPECT_EQ(fake<FakeText>(a).text, "a");
    EXPECT_EQ(a->name(), "a");
    EXPECT_EQ(RM::LoadObject("ui/a", AssetType::TextAsset), a);
    EXPECT_EQ(RM::LoadObject("ui/a", AssetType::Texture), a) << "type not consulted once loaded";
    EXPECT_EQ(already("ui/a"), 1) << "a loaded path is not loaded again";
    // A path missing from the index gives null without an exception, a log line or a remembered
    // entry, unlike a listed asset that its bundle lacks.
    EXPECT_EQ(RM::LoadObject("nobody/knows", AssetType::Object), nullptr);
    EXPECT_FALSE(RM::isLoaded("nobody/knows"));
    EXPECT_TRUE(_log.empty());
}

// The exception must leave no trace: no remembered null, no open bundle, no count and no group
// entry.
TEST_F(ResourcesManagerTest, MissingBundleRaisesNotFindAndRegistersNothing) {
    try {
        RM::LoadObjectByGroup("gone/g", AssetType::Object, "g1");
        FAIL() << "no error raised";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "gone.bundle Not Find! ");
    }
    EXPECT_FALSE(RM::isLoaded("gone/g"));
    EXPECT_FALSE(RM::isBundleOpen("gone.bundle"));
    EXPECT_EQ(already("gone/g"), 0);
    EXPECT_TRUE(RM::groupPaths("g1").empty());
}

// Follows the counter of ui.bundle. Loading a makes it 1, and closing by hand keeps it there;
// asking for a again is served from memory. Then b makes it 2 and the null for c makes it 3 of 3,
// which closes the bundle.
TEST_F(ResourcesManagerTest, BundleClosesOnceEachListedAssetWasLoadedAndReopens) {
    RM::LoadObject("one/x", AssetType::Object);
    EXPECT_FALSE(RM::isBundleOpen("one.bundle")) << "its one asset is loaded";

    RM::LoadObject("ui/a", AssetType::Object);
    EXPECT_TRUE(RM::isBundleOpen("ui.bundle"));
    RM::UnLoadBundle("ui.bundle");
    EXPECT_FALSE(RM::isBundleOpen("ui.bundle"));
    auto a = RM::LoadObject("ui/a", AssetType::Object);
    EXPECT_EQ(fake<FakeText>(a).destroyed, false) << "closing kept the loaded asset";
    auto b = RM::LoadObject("ui/b", AssetType::Texture);
    ASSERT_TRUE(b) << "the closed bundle opened again";
    EXPECT_EQ(fake<FakeTexture>(b).text, "\x89PNG\r\n\x1a\nb");
    EXPECT_TRUE(RM::isBundleOpen("ui.bundle")) << "2 loads of 3 listed";
    EXPECT_EQ(RM::LoadObject("ui/c", AssetType::Object), nullptr);
    EXPECT_FALSE(RM::isBundleOpen("ui.bundle")) << "the null load counted";
    // Had UnLoadBundle reset the counter, this would be 2 and the bundle would still be open.
    EXPECT_EQ(already("ui/a"), 3);
}

// A failed lookup is stored like a loaded asset, so a later request with the right type still gets
// null until the path is released.
TEST_F(ResourcesManagerTest, NullIsRememberedForAMissingNameOrType) {
    EXPECT_EQ(RM::LoadObject("ui/b", AssetType::AudioClip), nullptr) << "b is a texture";
    EXPECT_TRUE(RM::isLoaded("ui/b"));
    EXPECT_EQ(RM::LoadObject("ui/b", AssetType::Texture), nullptr) << "the null is remembered";
    EXPECT_EQ(already("ui/b"), 1);
    // Releasing works on a remembered null too, and lets the next request search the bundle again.
    RM::UnLoad("ui/b");
    EXPECT_NE(RM::LoadObject("ui/b", AssetType::Texture), nullptr) << "released, then found";
}

// The asset's name doubles as its payload and triggers the fake codec's decode error, which must
// reach the log while the caller gets plain null.
TEST_F(ResourcesManagerTest, DamagedPayloadLoadsAsNullWithAnError) {
    writeBundle("bad.bundle", {{"undecodable"}});
    writeIndex("base/bad", std::vector<Record>{{"undecodable", "bad/u", "bad.bundle"}});
    RM::ReadAssetConfig("base/bad");
    EXPECT_EQ(RM::LoadObject("bad/u", AssetType::Object), nullptr);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("cannot decode"), std::string::npos) << errors()[0];
}

// An asset is in at most one group, and the latest request decides which. Regrouping changes the
// bookkeeping and keeps the same object.
TEST_F(ResourcesManagerTest, GroupMovesKeepTheObject) {
    auto a = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    RM::LoadObjectByGroup("ui/b", AssetType::Object, "g1");
    EXPECT_EQ(RM::groupPaths("g1"), (std::vector<std::string>{"ui/a", "ui/b"}));
    EXPECT_EQ(RM::LoadObjectByGroup("ui/a", AssetType::Object, "g2"), a);
    EXPECT_EQ(RM::groupPaths("g1"), std::vector<std::string>{"ui/b"});
    EXPECT_EQ(RM::groupPaths("g2"), std::vector<std::string>{"ui/a"});
    EXPECT_EQ(RM::LoadObject("ui/a", AssetType::Object), a);
    EXPECT_TRUE(RM::groupPaths("g2").empty()) << "a plain load takes it out of its group";
    EXPECT_FALSE(RM::entity("ui/a")->GroupName.has_value());
    // An empty group name is stored as given, whereas the plain load above left no name at all.
    RM::LoadObjectByGroup("ui/a", AssetType::Object, "");
    EXPECT_EQ(RM::entity("ui/a")->GroupName, std::optional<std::string>(""))
        << "null and empty differ, though neither is a group";
    // One load of a and one of b; the repeated requests for a moved it between groups without
    // counting.
    EXPECT_EQ(already("ui/a"), 2);
}

// Releasing one path releases what its bundle gave, whatever the group, and resets the counter.
// Here b is released and a goes with it, though a was in g1.
TEST_F(ResourcesManagerTest, UnLoadReleasesTheWholeBundleAcrossGroups) {
    auto a = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    auto b = RM::LoadObjectByGroup("ui/b", AssetType::Object, "g2");
    auto x = RM::LoadObjectByGroup("one/x", AssetType::Object, "g1");
    EXPECT_EQ(already("ui/a"), 2);
    RM::UnLoad("ui/b");
    EXPECT_FALSE(RM::isLoaded("ui/a"));
    EXPECT_FALSE(RM::isLoaded("ui/b"));
    EXPECT_TRUE(fake<FakeText>(a).destroyed);
    EXPECT_TRUE(fake<FakeTexture>(b).destroyed);
    EXPECT_EQ(already("ui/a"), 0);
    EXPECT_FALSE(RM::isBundleOpen("ui.bundle"));
    // Group g1 spans two bundles, so it loses ui/a and keeps one/x.
    EXPECT_EQ(RM::groupPaths("g1"), std::vector<std::string>{"one/x"});
    EXPECT_TRUE(RM::groupPaths("g2").empty());
    EXPECT_FALSE(fake<FakeText>(x).destroyed) << "other bundles are untouched";

    auto again = RM::LoadObject("ui/a", AssetType::Object);
    ASSERT_TRUE(again);
    // The comparison is reliable because a still holds the old object, so its address cannot be
    // reused.
    EXPECT_NE(again, a) << "a released path loads afresh";
    EXPECT_EQ(already("ui/a"), 1);
}

TEST_F(ResourcesManagerTest, UnknownPathsAndGroupsDoNothing) {
    auto a = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    RM::UnLoad("ui/nothing");
    // Although c shares its bundle with the loaded a, releasing it has no effect because c itself
    // has no loaded entry.
    RM::UnLoad("ui/c"); // registered, never loaded
    RM::UnLoadGroup("");
    RM::UnLoadGroup(std::nullopt);
    RM::UnLoadGroup("nobody");
    EXPECT_TRUE(RM::isLoaded("ui/a"));
    EXPECT_EQ(already("ui/a"), 1);
    EXPECT_TRUE(RM::isBundleOpen("ui.bundle"));
    EXPECT_EQ(RM::groupPaths("g1"), std::vector<std::string>{"ui/a"});
}

// Releasing a group is narrower than releasing a path: assets of the same bundle outside the group
// survive, and the counter keeps its value.
TEST_F(ResourcesManagerTest, UnLoadGroupReleasesExactlyItsAssetsEachTime) {
    auto a = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    auto b = RM::LoadObject("ui/b", AssetType::Object);
    auto x = RM::LoadObjectByGroup("one/x", AssetType::Object, "g1");
    RM::UnLoadGroup("g1");
    EXPECT_FALSE(RM::isLoaded("ui/a"));
    EXPECT_FALSE(RM::isLoaded("one/x"));
    EXPECT_TRUE(fake<FakeText>(a).destroyed);
    EXPECT_TRUE(fake<FakeText>(x).destroyed);
    EXPECT_TRUE(RM::isLoaded("ui/b")) << "same bundle, no group: stays";
    EXPECT_FALSE(fake<FakeTexture>(b).destroyed);
    // The bundle is closed with the group although just 2 of its 3 listed assets were loaded.
    EXPECT_FALSE(RM::isBundleOpen("ui.bundle"));
    EXPECT_EQ(already("ui/a"), 2) << "counts are not reset by a group";
    EXPECT_TRUE(RM::groupPaths("g1").empty());

    auto a2 = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    ASSERT_TRUE(a2);
    // The counter stayed at 2, so reloading a opens the bundle, brings it to 3 and closes it again
    // within the same call.
    EXPECT_FALSE(RM::isBundleOpen("ui.bundle")) << "count 3 reached at once";
    EXPECT_EQ(RM::groupPaths("g1"), std::vector<std::string>{"ui/a"});
    // A second release under the same name must find the reloaded object, which shows that the
    // group was filled anew.
    RM::UnLoadGroup("g1");
    EXPECT_FALSE(RM::isLoaded("ui/a"));
    EXPECT_TRUE(fake<FakeText>(a2).destroyed);
    EXPECT_TRUE(RM::isLoaded("ui/b"));
    EXPECT_TRUE(RM::groupPaths("g1").empty());
}

// For a clip that does not preload, the manager loads the sample data itself and unloads it on
// release. A preloading clip gets neither call, so both its counters stay 0.
TEST_F(ResourcesManagerTest, StreamingClipLoadsItsDataWithTheAssetAndDropsItOnRelease) {
    auto s = RM::LoadObjectByGroup("snd/s", AssetType::AudioClip, "music");
    auto p = RM::LoadObjectByGroup("snd/p", AssetType::AudioClip, "music");
    ASSERT_TRUE(s && p);
    EXPECT_FALSE(s->preloadAudioData());
    EXPECT_TRUE(s->audioDataLoaded());
    EXPECT_EQ(fake<FakeClip>(s).audioLoads, 1);
    EXPECT_TRUE(fake<FakeClip>(s).audioLoaded);
    EXPECT_TRUE(p->preloadAudioData());
    EXPECT_EQ(fake<FakeClip>(p).audioLoads, 0) << "preloaded with the clip itself";
    RM::UnLoadGroup("music");
    EXPECT_EQ(fake<FakeClip>(s).audioUnloads, 1);
    EXPECT_EQ(fake<FakeClip>(p).audioUnloads, 0);

    // The group release dropped the first object, so this is a new one whose counters start at 0.
    auto s2 = RM::LoadObject("snd/s", AssetType::AudioClip);
    RM::UnLoad("snd/s");
    EXPECT_EQ(fake<FakeClip>(s2).audioUnloads, 1) << "released by path";
    EXPECT_FALSE(s2->audioDataLoaded());
}

// The cast happens after the load, so a wrong type raises an exception but leaves the object
// loaded and available under its right type.
TEST_F(ResourcesManagerTest, TypedLoadsCastOrRaiseAndKeepTheObject) {
    auto a = RM::LoadObject<FakeText>("ui/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "a");
    EXPECT_THROW(RM::LoadObject<FakeTexture>("ui/a"), InvalidCastException);
    EXPECT_TRUE(RM::isLoaded("ui/a")) << "the object stays loaded under its path";
    EXPECT_EQ(RM::LoadObject<FakeText>("ui/a"), a);
    // A null result is not a cast error, and the path still joins the group, as the last check
    // shows.
    EXPECT_EQ(RM::LoadObjectByGroup<FakeTexture>("ui/c", "g"), nullptr);
    auto clip = RM::LoadObjectByGroup<FakeClip>("snd/s", "g");
    ASSERT_TRUE(clip);
    EXPECT_EQ(RM::groupPaths("g"), (std::vector<std::string>{"ui/c", "snd/s"}));
}

// Indexes, groups, counters and bundles are forgotten, while the pack path stays as computed.
TEST_F(ResourcesManagerTest, DestroyAllForgetsEverythingUntilIndexesAreReadAgain) {
    auto a = RM::LoadObjectByGroup("ui/a", AssetType::Object, "g1");
    auto x = RM::LoadObject("one/x", AssetType::Object);
    std::string pack = RM::PACK_PATH();
    RM::DestroyAll();
    EXPECT_TRUE(fake<FakeText>(a).destroyed);
    EXPECT_TRUE(fake<FakeText>(x).destroyed);
    EXPECT_EQ(RM::openBundleCount(), 0u);
    EXPECT_FALSE(RM::isConfigRead("base/t"));
    EXPECT_EQ(RM::GetAssetConfig("ui/a"), nullptr);
    EXPECT_TRUE(RM::groupPaths("g1").empty());
    // With the index gone the path is unknown, so the result is null rather than an exception.
    EXPECT_EQ(RM::LoadObject("ui/a", AssetType::Object), nullptr);
    EXPECT_EQ(RM::PACK_PATH(), pack);
    RM::ReadAssetConfig("base/t");
    auto fresh = RM::LoadObject("ui/a", AssetType::Object);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, a);
    EXPECT_EQ(already("ui/a"), 1);
}

// Here a comes from a bundle handle that was closed and b from the reopened one; DestroyAll must
// reach both.
TEST_F(ResourcesManagerTest, DestroyAllDestroysWhatOpenAndClosedBundlesGave) {
    auto a = RM::LoadObject("ui/a", AssetType::Object);
    RM::UnLoadBundle("ui.bundle"); // closed, keeping a; a stays registered
    auto b = RM::LoadObject("ui/b", AssetType::Object);
    EXPECT_TRUE(RM::isBundleOpen("ui.bundle"));
    // Both assets are still in use, and the expected result is 2.
    EXPECT_EQ(engine::Bundle::UnloadUnusedAssets(), 2u);
    RM::DestroyAll();
    EXPECT_TRUE(fake<FakeText>(a).destroyed);
    EXPECT_TRUE(fake<FakeTexture>(b).destroyed);
    // The test's own references must go as well before the engine is expected to report 0.
    a.reset();
    b.reset();
    EXPECT_EQ(engine::Bundle::UnloadUnusedAssets(), 0u);
}

} // namespace
} // namespace velmor::test

namespace velmor::test {
namespace {

// Starts without bundles or an index, so a test writes just what it needs.
class ResourcesManagerPathTest : public ResFixture {};

// Index contents and base paths come from downloads: a path that climbs out of the pack
// directory must not reach files elsewhere, even ones that are valid bundles.
TEST_F(ResourcesManagerPathTest, PathsThatLeaveThePackDirectoryAreNotFollowed) {
    // Lands beside the pack directory, in Android/outside.ab. The file is a valid bundle, so a
    // refused load cannot be explained by a missing or damaged file.
    writeBundle("../outside.ab", {{"a"}});
    writeBundle("in/side.ab", {{"a"}});
    // The first two pack paths both resolve to Android/outside.ab; the third has dots as well but
    // resolves to in/side.ab, so rejecting paths for containing ".." would fail the test.
    writeIndex("base/p", std::vector<Record>{{"a", "out/a", "../outside.ab"},
                                             {"a", "out/b", "in/../../outside.ab"},
                                             {"a", "in/a", "in/./../in/side.ab"}});
    RM::ReadAssetConfig("base/p");
    for (const char *path : {"out/a", "out/b"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(RM::LoadObject(path, engine::AssetType::Object), std::runtime_error);
        EXPECT_FALSE(RM::isLoaded(path));
    }
    EXPECT_TRUE(RM::LoadObject("in/a", engine::AssetType::Object)) << "inside after all";

    // Both spellings lead to Android/escaped, so the index exists where the climbing base path
    // points.
    writeIndex("../escaped", std::vector<Record>{{"a", "esc/a", "in/side.ab"}});
    RM::ReadAssetConfig("base/../../escaped");
    EXPECT_FALSE(RM::isConfigRead("base/../../escaped"));
    EXPECT_EQ(RM::GetAssetConfig("esc/a"), nullptr);
    // The refused index was not marked as read, so a second attempt is refused and reported again.
    RM::ReadAssetConfig("base/../../escaped");
    std::vector<std::string> warnings;
    for (const auto &line : _log)
        if (line.rfind("warning: ", 0) == 0)
            warnings.push_back(line);
    // Two refused bundle loads and two refused index reads.
    EXPECT_EQ(warnings.size(), 4u);
}

// The header says -1 while one complete record follows. The index still counts as read, but that
// record must not be registered.
TEST_F(ResourcesManagerPathTest, NegativeCountReadsAsNoRecords) {
    writeIndex("base/neg", indexBytes({{"a", "n/a", "n.ab"}}, -1));
    RM::ReadAssetConfig("base/neg");
    EXPECT_TRUE(RM::isConfigRead("base/neg"));
    EXPECT_EQ(RM::GetAssetConfig("n/a"), nullptr);
}

} // namespace
} // namespace velmor::test
