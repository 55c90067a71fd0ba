/*
 * Checks the registry of packages: where a descriptor comes from, how packages are added, named
 * and removed, and how urls turn into objects. A fixture plays the resource manager with a map of
 * files and records what the registry asks for and unloads. The descriptors share one layout and
 * differ in package name and button title, so the title on a created button tells which source
 * supplied the bytes. The later tests cover limits on nested components and lists that outlive
 * their registry.
 */
#include "ui/UIPackages.h"
#include "support/LogCapture.h"

#include "engine/Debug.h"
#include "ui/GButton.h"
#include "ui/GList.h"
#include "ui/GTextField.h"
#include "ui/UIPackageJson.h"
#include "ui/UIPackageWriter.h"

#include <gtest/gtest.h>

using namespace velmor::ui;
using velmor::engine::Debug;
using velmor::engine::LogType;

namespace {

// Builds the JSON source and turns it into the binary form the registry reads. Name and title are
// pasted in unescaped, so they must not hold quotes or backslashes. The component "inner" has no
// size of its own and both it and the list point to Inner, which lets the tests check template
// sizes and list items.
std::vector<std::uint8_t> descriptor(const std::string &name, const std::string &title) {
    return UIPackageWriter::write(UIPackageJson::parse(R"({"name":")" + name + R"(",
        "components":[{"name":"Main","width":50,"height":20,"children":[
            {"kind":"button","name":"btn","width":10,"height":10,"text":")" +
                                                       title + R"("},
            {"kind":"component","name":"inner","url":"ui://)" +
                                                       name + R"(/Inner"},
            {"kind":"list","name":"list","width":50,"height":10,"url":"ui://)" +
                                                       name + R"(/Inner"}]},
          {"name":"Inner","width":5,"height":5,"children":[{"kind":"text","name":"n0"}]}]})"));
}

using velmor::test::LogCapture;

struct Fixture : ::testing::Test {
    LogCapture log;
    UIPackages packages{BuiltinResources(false)};
    std::vector<std::string> asked, unloaded;
    std::map<std::string, std::vector<std::uint8_t>> files;

    void SetUp() override {
        packages.setLoader(
            [this](const std::string &path,
                   PackageFileType type) -> std::optional<std::vector<std::uint8_t>> {
                EXPECT_EQ(type, PackageFileType::TextAsset);
                // Recorded before the lookup, so requests that find nothing count too.
                asked.push_back(path);
                auto it = files.find(path);
                if (it == files.end())
                    return std::nullopt;
                // Hands out a copy, so the same file can be read again after its package was
                // removed.
                return it->second;
            },
            [this](const std::string &path) { unloaded.push_back(path); });
    }
    std::string buttonTitle(const std::string &url) {
        auto main = std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL(url));
        if (!main)
            return "<none>";
        return main->getChildAs<GButton>("btn")->title();
    }
};

} // namespace

using UIPackagesTest = Fixture;

// Both sources hold the package under different titles, so the result shows which one won. The
// loader's path ends in "_fui.bytes", while the built-in resource is registered without ".bytes".
// The id is the path passed in; the name comes from the descriptor.
TEST_F(UIPackagesTest, LoaderIsAskedForTheDescriptorFirst) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "from-loader");
    packages.builtins().add("pk/ui/A_fui", descriptor("A", "built-in"));
    auto package = packages.addPackage("pk/ui/A");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->name(), "A");
    EXPECT_EQ(package->id(), "pk/ui/A");
    EXPECT_EQ(asked, std::vector<std::string>{"pk/ui/A_fui.bytes"});
    EXPECT_EQ(buttonTitle("ui://A/Main"), "from-loader");
}

TEST_F(UIPackagesTest, BuiltInResourcesAnswerWhenTheLoaderHasNothing) {
    packages.builtins().add("pk/ui/A_fui", descriptor("A", "built-in"));
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    // The loader was still asked once; the built-in copy is used only after that miss.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(buttonTitle("ui://A/Main"), "built-in");
}

TEST_F(UIPackagesTest, LoaderFailureFallsBackAndIsLogged) {
    // Replaces the fixture's loader with one that throws. The registry has to catch this, log it
    // as one error and go on to the built-in copy, as it does for a plain miss.
    packages.setLoader(
        [](const std::string &, PackageFileType) -> std::optional<std::vector<std::uint8_t>> {
            throw std::runtime_error("base/embed/ui.bundle Not Find! ");
        });
    packages.builtins().add("pk/ui/A_fui", descriptor("A", "built-in"));
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    EXPECT_EQ(buttonTitle("ui://A/Main"), "built-in");
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Not Find!"), std::string::npos);
}

TEST_F(UIPackagesTest, BuiltInModeSkipsTheLoader) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "from-loader");
    packages.builtins().add("pk/ui/A_fui", descriptor("A", "built-in"));
    ASSERT_TRUE(packages.addPackageFromBuiltin("pk/ui/A"));
    // The loader does have the file, so an empty list proves that it was bypassed and not merely
    // found wanting.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(buttonTitle("ui://A/Main"), "built-in");
}

TEST_F(UIPackagesTest, MissingOrBrokenDescriptorGivesNullAndAnError) {
    EXPECT_FALSE(packages.addPackage("pk/ui/None"));
    // The data stops in the middle of the two-byte version number, so this descriptor is found but
    // cannot be read.
    files["pk/ui/Bad_fui.bytes"] = {'V', 'U', 'I', 'P', 0};
    EXPECT_FALSE(packages.addPackage("pk/ui/Bad"));
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_TRUE(packages.packages().empty());
}

TEST_F(UIPackagesTest, AddingTwiceReadsOnce) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    auto first = packages.addPackage("pk/ui/A");
    auto second = packages.addPackage("pk/ui/A");
    EXPECT_EQ(first, second);
    // A path that is already registered returns the existing package without another request to
    // the loader.
    EXPECT_EQ(asked.size(), 1u);
}

// Urls address packages by name, so two packages called A could not be told apart. The first one
// stays in use and the second is refused with an error, although its path is different.
TEST_F(UIPackagesTest, NameTakenByAnotherPathIsRefused) {
    files["one/A_fui.bytes"] = descriptor("A", "one");
    files["two/A_fui.bytes"] = descriptor("A", "two");
    ASSERT_TRUE(packages.addPackage("one/A"));
    EXPECT_FALSE(packages.addPackage("two/A"));
    EXPECT_EQ(buttonTitle("ui://A/Main"), "one");
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST_F(UIPackagesTest, RemovalUnloadsTheArgumentWithTheDescriptorSuffix) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    files["pk/ui/B_fui.bytes"] = descriptor("B", "x");
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    ASSERT_TRUE(packages.addPackage("pk/ui/B"));
    // A package can be removed by path or by name, and the suffix is added to whatever was passed
    // in. Removing "B" therefore reports "B_fui.bytes", not the path it was loaded from.
    EXPECT_TRUE(packages.removePackage("pk/ui/A"));
    EXPECT_TRUE(packages.removePackage("B")); // by name: the argument is what is unloaded
    EXPECT_EQ(unloaded, (std::vector<std::string>{"pk/ui/A_fui.bytes", "B_fui.bytes"}));
    EXPECT_FALSE(packages.getByName("A"));
    EXPECT_EQ(packages.createObjectFromURL("ui://A/Main"), nullptr);
    EXPECT_FALSE(packages.removePackage("pk/ui/A"));
    // A removal that finds no package must not call the unload function.
    EXPECT_EQ(unloaded.size(), 2u);
}

TEST_F(UIPackagesTest, RemoveAllRemovesEveryPackageAndKeepsLiveObjects) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    files["pk/ui/B_fui.bytes"] = descriptor("B", "x");
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    ASSERT_TRUE(packages.addPackage("pk/ui/B"));
    auto live = packages.createObjectFromURL("ui://A/Main");
    packages.removeAllPackages();
    EXPECT_TRUE(packages.packages().empty());
    // Here there is no argument to build on, so the full paths are reported, in the order the
    // packages were added.
    EXPECT_EQ(unloaded, (std::vector<std::string>{"pk/ui/A_fui.bytes", "pk/ui/B_fui.bytes"}));
    ASSERT_TRUE(live);
    // The object is kept alive by its own pointer and still has its button, its nested component
    // and its list.
    EXPECT_EQ(std::dynamic_pointer_cast<GComponent>(live)->numChildren(), 3);
    // Added again after the removal, the package is read afresh.
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    // Two requests for the first additions and one for the repeat, so nothing was kept from the
    // removed package.
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(UIPackagesTest, ComponentsAreBuiltFromUrls) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    auto main = std::dynamic_pointer_cast<GComponent>(packages.createObject("A", "Main"));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width(), 50);
    auto inner = main->getChildAs<GComponent>("inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->width(), 5); // no size in the child: the template's
    EXPECT_TRUE(inner->getChildAs<GTextField>("n0"));
    auto list = main->getChildAs<GList>("list");
    ASSERT_TRUE(list);
    // The list makes its item from the url in its description, so the item has Inner's text field.
    auto item = std::dynamic_pointer_cast<GComponent>(list->addItemFromPool());
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->getChildAs<GTextField>("n0"));
    // Each creation is a new object.
    EXPECT_NE(packages.createObject("A", "Main"), main);
}

TEST_F(UIPackagesTest, UnknownUrlsGiveNull) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    ASSERT_TRUE(packages.addPackage("pk/ui/A"));
    // These fail at different places: an unknown component, an unknown package, a missing
    // component name and a missing scheme. Each gives null rather than an exception.
    for (const char *url : {"ui://A/Nope", "ui://Z/Main", "ui://A/", "ui://A", "A/Main", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(packages.createObjectFromURL(url), nullptr);
    }
}

TEST_F(UIPackagesTest, SelfNestingStopsAtTheNestingLimit) {
    files["loop_fui.bytes"] = UIPackageWriter::write(UIPackageJson::parse(R"({"name":"L",
        "components":[{"name":"Main","width":4,"height":4,
          "children":[{"kind":"component","name":"self","url":"ui://L/Main"}]}]})"));
    ASSERT_TRUE(packages.addPackage("loop"));
    auto main = std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://L/Main"));
    ASSERT_TRUE(main);
    int depth = 0;
    // Walks down the chain and counts the objects that have a child. The outermost one counts as
    // well, hence MAX_NESTING + 1 below; the object at which building stopped has none and ends
    // the walk.
    for (auto c = main; c && c->numChildren() > 0; c = c->getChildAs<GComponent>("self"))
        ++depth;
    EXPECT_EQ(depth, UIPackages::MAX_NESTING + 1);
}

TEST_F(UIPackagesTest, WideSelfNestingStopsAtTheObjectBudget) {
    std::string children;
    // Twenty copies of itself on each level give 1, 20, 400, 8000 objects and so on. The nesting
    // limit alone would not keep that small, so a second limit on the total is needed.
    for (int i = 0; i < 20; ++i) {
        children +=
            std::string(i ? "," : "") + R"({"kind":"component","name":"c","url":"ui://W/Main"})";
    }
    files["wide_fui.bytes"] = UIPackageWriter::write(UIPackageJson::parse(
        R"({"name":"W","components":[{"name":"Main","children":[)" + children + "]}]}"));
    ASSERT_TRUE(packages.addPackage("wide"));
    std::vector<std::string> warnings;
    // Listens only during the one creation, so the warning count is not mixed with messages from
    // adding the package.
    Debug::setOutput([&](LogType, const std::string &text) { warnings.push_back(text); });
    auto main = std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://W/Main"));
    Debug::setOutput({});
    ASSERT_TRUE(main);
    // Held in a std::function so that the lambda can call itself through the captured name.
    // Components are counted with all their descendants, anything else as one.
    std::function<int(const GComponent &)> count = [&](const GComponent &c) {
        int n = 1;
        for (const auto &child : c.children()) {
            auto nested = std::dynamic_pointer_cast<GComponent>(child);
            n += nested ? count(*nested) : 1;
        }
        return n;
    };
    EXPECT_LE(count(*main), UIPackages::MAX_OBJECTS + 1);
    // The lower bound shows that building went on until the budget was nearly used, and did not
    // stop early for another reason.
    EXPECT_GT(count(*main), UIPackages::MAX_OBJECTS / 2);
    EXPECT_EQ(warnings.size(), 1u); // one creation, one warning
}

TEST_F(UIPackagesTest, ListsStopMakingItemsOnceTheRegistryIsGone) {
    files["pk/ui/A_fui.bytes"] = descriptor("A", "x");
    std::shared_ptr<GList> list;
    {
        // The registry lives only inside this block, while the list is carried out of it. Asking
        // the list for an item afterwards must give null instead of reaching for the destroyed
        // registry.
        UIPackages local{BuiltinResources(false)};
        local.builtins().add("A_fui", descriptor("A", "x"));
        ASSERT_TRUE(local.addPackage("A"));
        auto main = std::dynamic_pointer_cast<GComponent>(local.createObjectFromURL("ui://A/Main"));
        list = main->getChildAs<GList>("list");
    }
    EXPECT_EQ(list->addItemFromPool(), nullptr);
}

TEST(UIPackagesUrlTest, ParsesPackageAndComponent) {
    std::string package, component;
    ASSERT_TRUE(UIPackages::parseURL("ui://Hotupdate/Version", package, component));
    EXPECT_EQ(package, "Hotupdate");
    EXPECT_EQ(component, "Version");
}
