/*
 * Tests the helpers of Utils in two groups. The first covers time formatting and small text files
 * stored by key under the UserData directory, including keys that would lead out of it. The second
 * uses a running scene and a pack of prefabs: CopyPrefab turns a template into a scene object, and
 * SetNativeObject loads a template by path, copies it and hands the copy to a graph node.
 * Destroyed objects are looked for after a further frame, since the scene drops them as frames
 * run.
 */
#include "social/Utils.h"

#include "social/MediaFiles.h"
#include "social/MediaHarness.h"
#include "social/PrefabPack.h"
#include "social/TimeZone.h"

#include "engine/BundleCodecs.h"
#include "engine/Scene.h"
#include "ui/GGraph.h"
#include "ui/GTextField.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace velmor::Game {
namespace {

namespace fs = std::filesystem;

class UtilsTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::MediaFiles::dir(); }
    fs::path dir;
};

TEST_F(UtilsTest, GetTimeUsesTheLocalTimeZone) {
    {
        // Each zone lives in its own block, so the earlier setting is back before the next one is
        // made.
        test::TimeZone utc("UTC0");
        EXPECT_EQ(Utils::GetTime(0), "1970-01-01 00:00:00");
        EXPECT_EQ(Utils::GetTime(1700000000), "2023-11-14 22:13:20");
    }
    {
        // POSIX TZ text counts hours west of Greenwich, so "CST-8" is eight hours ahead of UTC:
        // 22:13:20 becomes 06:13:20 on the next day.
        test::TimeZone east8("CST-8");
        EXPECT_EQ(Utils::GetTime(0), "1970-01-01 08:00:00");
        EXPECT_EQ(Utils::GetTime(1700000000), "2023-11-15 06:13:20");
    }
}

TEST_F(UtilsTest, FileDirIsBelowPersistentData) {
    EXPECT_EQ(Utils::fileDir(), dir.string() + "/UserData/");
}

TEST_F(UtilsTest, LocalFileRoundTripAndClear) {
    const std::string text = "{\"seat\":3,\"name\":\"李雷\"}";
    Utils::SaveLocalFile("12345", text);
    // Compares raw bytes: the non-ASCII name must reach the disk as the same UTF-8, with no byte
    // order mark or line ending added.
    EXPECT_EQ(test::MediaFiles::read(dir / "UserData" / "12345"),
              std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(Utils::LoadLocalFile("12345"), text);

    // A shorter text shows that saving replaces the file and leaves no tail of the old one.
    Utils::SaveLocalFile("12345", "short");
    EXPECT_EQ(Utils::LoadLocalFile("12345"), "short");

    // Clearing takes a number while saving takes text; 12345 and "12345" must lead to the same
    // file.
    Utils::ClearLocalFile(12345);
    EXPECT_FALSE(fs::exists(dir / "UserData" / "12345"));
    EXPECT_EQ(Utils::LoadLocalFile("12345"), std::nullopt);
    Utils::ClearLocalFile(12345); // a missing file is no error
}

TEST_F(UtilsTest, MissingFileLoadsAsNull) {
    EXPECT_EQ(Utils::LoadLocalFile("never-saved"), std::nullopt);
}

TEST_F(UtilsTest, KeysThatNameAnotherPathAreRefused) {
    // The directory exists beforehand, so a refusal cannot be mistaken for a failed write into a
    // missing directory.
    fs::create_directories(dir / "UserData");
    // A backslash is refused too, although POSIX treats it as an ordinary character in a file
    // name.
    for (const char *key : {"", ".", "..", "../x", "a/b", "/tmp/x", "..\\x"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(Utils::SaveLocalFile(key, "data"), std::invalid_argument);
        EXPECT_THROW(Utils::LoadLocalFile(key), std::invalid_argument);
    }
    // This is where the key "../x" would have landed.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

class UtilsPrefabTest : public ::testing::Test {
protected:
    engine::Scene &scene() { return harness.loop.scene(); }
    std::shared_ptr<engine::BundleObjectTemplate> card() {
        return ResourcesManager::LoadObject<engine::BundleObjectTemplate>(test::PrefabPack::CARD);
    }
    // Searches the scene's whole object list, so children such as "Face" are found as well as
    // roots. The pointers do not own the objects and must not be used once those are destroyed.
    std::vector<engine::GameObject *> named(const std::string &name) {
        std::vector<engine::GameObject *> found;
        for (engine::GameObject *o : scene().objects())
            if (o->name() == name)
                found.push_back(o);
        return found;
    }

    test::MediaHarness harness;
    test::PrefabPack pack;
};

TEST_F(UtilsPrefabTest, CopyPrefabPlacesACopyAtItsParentsOriginScaledForTheUI) {
    auto prefab = card();
    ASSERT_TRUE(prefab);
    engine::GameObject &copy = Utils::CopyPrefab(*prefab);
    EXPECT_EQ(&copy.scene(), &scene());
    EXPECT_EQ(copy.name(), "Card");
    EXPECT_EQ(copy.parent(), nullptr);
    // The template's own root placement is replaced, not combined: its position (5, 6, 7) is gone,
    // and its scale of 2 does not turn 100 into 200.
    EXPECT_EQ(copy.localPosition, (engine::Vector3{0, 0, 0}));
    EXPECT_EQ(copy.localRotation, (engine::Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(copy.localScale, (engine::Vector3{100, 100, 100}));
    // The children keep the template's own placement below the copy.
    auto faces = named("Face");
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0]->parent(), &copy);
    EXPECT_EQ(faces[0]->localPosition, (engine::Vector3{1, 0, 0}));
    EXPECT_EQ(faces[0]->localScale, (engine::Vector3{3, 3, 3}));
    // The template itself is unchanged, and each call makes a new copy.
    EXPECT_EQ(prefab->localPosition, (engine::Vector3{5, 6, 7}));
    EXPECT_EQ(prefab->localScale, (engine::Vector3{2, 2, 2}));
    EXPECT_NE(&Utils::CopyPrefab(*prefab), &copy);
    EXPECT_EQ(named("Card").size(), 2u);
}

TEST_F(UtilsPrefabTest, CopyPrefabWithoutARunningSceneIsAnError) {
    // Loaded while the host is still installed, so that the exception below comes from copying and
    // not from loading.
    auto prefab = card();
    ASSERT_TRUE(prefab);
    SocialHost::install({});
    EXPECT_THROW(Utils::CopyPrefab(*prefab), std::runtime_error);
}

TEST_F(UtilsPrefabTest, SetNativeObjectShowsACopyThatGoesWithTheNode) {
    auto graph = ui::GGraph::create();
    Utils::SetNativeObject(*graph, test::PrefabPack::CARD);
    engine::GameObject *shown = graph->nativeObject();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name(), "Card");
    EXPECT_EQ(shown->localScale, (engine::Vector3{100, 100, 100}));
    EXPECT_EQ(named("Card"), std::vector<engine::GameObject *>{shown});

    // Disposing the node takes the copy and its child along, with no separate call to destroy
    // them.
    graph->dispose();
    harness.frames(1);
    EXPECT_TRUE(named("Card").empty());
    EXPECT_TRUE(named("Face").empty());
}

TEST_F(UtilsPrefabTest, SetNativeObjectSkipsANodeThatShowsAnObjectAlready) {
    auto graph = ui::GGraph::create();
    Utils::SetNativeObject(*graph, test::PrefabPack::CARD);
    engine::GameObject *first = graph->nativeObject();
    Utils::SetNativeObject(*graph, test::PrefabPack::CARD);
    EXPECT_EQ(graph->nativeObject(), first);
    // The count shows that the second call did not leave an unattached copy in the scene.
    EXPECT_EQ(named("Card").size(), 1u);

    // An object set by other code is left in place too.
    auto other = ui::GGraph::create();
    engine::GameObject &own = scene().createGameObject("own");
    other->setNativeObject(&own);
    Utils::SetNativeObject(*other, test::PrefabPack::CARD);
    EXPECT_EQ(other->nativeObject(), &own);
    EXPECT_EQ(named("Card").size(), 1u);

    // Once the shown object has been destroyed the node is free again.
    first->destroy();
    harness.frames(1);
    Utils::SetNativeObject(*graph, test::PrefabPack::CARD);
    ASSERT_NE(graph->nativeObject(), nullptr);
    EXPECT_EQ(named("Card"), std::vector<engine::GameObject *>{graph->nativeObject()});
}

// The exception type tells the two causes apart: invalid_argument for a node of the wrong kind,
// runtime_error for a template that cannot be had.
TEST_F(UtilsPrefabTest, SetNativeObjectRefusesWhatItCannotShow) {
    auto text = ui::GTextField::create();
    // The node's name is set because the error message quotes it.
    text->setName("title");
    try {
        Utils::SetNativeObject(*text, test::PrefabPack::CARD);
        ADD_FAILURE() << "a text field took a native object";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "SetNativeObject: \"title\" is not a graph node");
    }

    auto graph = ui::GGraph::create();
    try {
        Utils::SetNativeObject(*graph, test::PrefabPack::MISSING);
        ADD_FAILURE() << "a missing template was shown";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "SetNativeObject: no object template at \"ui/prefab/None.prefab\"");
    }
    // An asset of another kind is no template either.
    EXPECT_THROW(Utils::SetNativeObject(*graph, test::PrefabPack::NOTE), std::runtime_error);
    // After both failures the node is still empty and no half-finished copy remains in the scene.
    EXPECT_EQ(graph->nativeObject(), nullptr);
    EXPECT_TRUE(scene().find("Card") == nullptr);
}

} // namespace
} // namespace velmor::Game
