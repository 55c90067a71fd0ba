/*
 * Checks how a JSON description becomes a tree of templates and how that tree becomes game objects
 * in a scene. Parsing takes raw bytes and either returns a template or fills in an error that
 * points to the cause. Instantiating can be repeated on one template, and each call builds a
 * separate set of objects, optionally under a given parent.
 */
#include "engine/BundleObjectTemplate.h"
#include "engine/Bundle.h"
#include "engine/BundleCodecs.h"
#include "engine/Clock.h"
#include "engine/FrameLoop.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor::engine {
namespace {

std::vector<uint8_t> bytesOf(const std::string &s) {
    return {s.begin(), s.end()};
}

// Position, rotation and scale are optional. A scale that is left out becomes 1, 1, 1, as the
// child shows, and a rotation that is left out becomes the identity.
TEST(BundleObjectTemplateTest, ParsesNamesTransformsAndChildren) {
    std::string error;
    auto t = BundleObjectTemplate::parse(
        bytesOf(R"({"name": "Hero", "position": [1, 2, 3], "scale": [2, 2, 2],
                    "children": [{"name": "Hat", "rotation": [0, 0, 1, 0]}]})"),
        error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->name, "Hero");
    EXPECT_EQ(t->localPosition, (Vector3{1, 2, 3}));
    EXPECT_EQ(t->localRotation, Quaternion{}) << "identity when left out";
    EXPECT_EQ(t->localScale, (Vector3{2, 2, 2}));
    ASSERT_EQ(t->children.size(), 1u);
    EXPECT_EQ(t->children[0].name, "Hat");
    EXPECT_EQ(t->children[0].localRotation, (Quaternion{0, 0, 1, 0}));
    EXPECT_EQ(t->children[0].localScale, (Vector3{1, 1, 1}));
}

TEST(BundleObjectTemplateTest, RejectsWhatIsNoTemplate) {
    std::string deep;
    // Opens MAX_DEPTH + 2 nested objects before the leaf, which is past the limit. The closing
    // loop uses the same bounds, so the text stays valid JSON and depth is the one thing wrong
    // with it.
    for (int i = 0; i <= BundleObjectTemplate::MAX_DEPTH + 1; ++i)
        deep += R"({"name": "n", "children": [)";
    deep += R"({"name": "leaf"})";
    for (int i = 0; i <= BundleObjectTemplate::MAX_DEPTH + 1; ++i)
        deep += "]}";
    struct Case {
        const char *name;
        std::string text;
        // A fragment the error must contain. Field names are expected with their quotes, so the
        // message has to name the offending field.
        const char *reason;
    } cases[] = {
        {"not JSON", "{name", "not JSON"},
        {"an array", "[1]", "must be a JSON object"},
        {"no name", R"({"position": [0, 0, 0]})", "\"name\""},
        {"short position", R"({"name": "x", "position": [0, 0]})", "\"position\""},
        {"text in scale", R"({"name": "x", "scale": ["1", 1, 1]})", "\"scale\""},
        {"children not a list", R"({"name": "x", "children": {}})", "\"children\""},
        {"bad child", R"({"name": "x", "children": [{"name": 3}]})", "\"name\""},
        {"too deep", deep, "too deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(BundleObjectTemplate::parse(bytesOf(c.text), error));
        // The "bad child" case shows that an error inside a child fails the whole parse and is not
        // dropped.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(BundleObjectTemplateTest, InstantiatesCopiesIntoAScene) {
    std::string error;
    auto t = BundleObjectTemplate::parse(bytesOf(R"({"name": "Card", "position": [5, 0, 0],
                    "children": [{"name": "Face"}, {"name": "Back"}]})"),
                                         error);
    ASSERT_TRUE(t) << error;
    FrameLoop loop(std::make_shared<ManualClock>());
    Scene &scene = loop.scene();
    GameObject &first = t->instantiate(scene);
    // The second copy is made from the same template and placed under the first, so it must be a
    // new object and not the first one returned again.
    GameObject &second = t->instantiate(scene, &first);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(first.name(), "Card");
    EXPECT_EQ(first.localPosition, (Vector3{5, 0, 0}));
    EXPECT_EQ(second.parent(), &first);
    auto objects = scene.objects();
    // Each copy consists of Card, Face and Back, so two copies make six. Index 1 is the first
    // copy's Face, and index 5 belongs to the second copy, which shows that children attach to
    // their own copy's root.
    ASSERT_EQ(objects.size(), 6u);
    EXPECT_EQ(objects[1]->name(), "Face");
    EXPECT_EQ(objects[1]->parent(), &first);
    EXPECT_EQ(objects[5]->parent(), &second);
}

} // namespace
} // namespace velmor::engine
