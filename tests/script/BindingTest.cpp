// The API journal of the bindings: what `velmor-shell --dump-api` prints, and the reference in
// docs/script-api.md that must list every line of it; the binding list, in its order, with one
// entry for each binding source.
#include "script/Binding.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace velmor::script {
namespace {

// A file that cannot be opened gives an empty string and no exception, so the caller has to check
// for that. Binary mode keeps line ends as stored, which matters because class headings are
// searched together with their newline.
std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BindingTest, TheJournalNamesEveryKindOfMemberOnceWithItsKind) {
    const auto lines = apiLines();
    // The set drops repeated lines, so a size below that of the list means some line occurs twice.
    // It also serves the lookups below.
    const std::set<std::string> unique(lines.begin(), lines.end());
    EXPECT_EQ(unique.size(), lines.size()) << "a member was journalled twice";
    struct Case {
        const char *line;
    };
    const Case cases[] = {
        {"GameApplication class"},
        {"GameApplication inherits Engine.Component"},
        {"GameApplication.PlayMuisc instance function"},
        {"GameApplication.Instance static variable read/write"},
        {"GameApplication.MusicValue instance variable read/write"},
        {"Version.New constructor"},
        {"Version.ReadVersion static function"},
        {"Version.DEFUALT static variable read only"},
        {"Voice.SamplingRate constant"},
        {"velmor.loom.LuaNetClient.IsConnected instance variable read only"},
        {"velmor.loom.ResourcesManager.ReadAssetConfig static function"},
        {"velmor.client.NetManager.TIMEOUT_TIME static variable read/write"},
        {"Game.Utils.SaveScaledPicture static function"},
        {"Engine.Type.TextAsset constant"},
        {"UI.Button inherits UI.Object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(unique.count(c.line));
    }
    // A class line comes before its members.
    auto position = [&](const std::string &line) {
        // A line that is not found gets the index lines.size(), past every real one. A missing
        // class line therefore fails the comparison below, and the constructor line has already
        // been checked among the cases.
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(position("Version class"), position("Version.New constructor"));
}

TEST(BindingTest, TheShellDumpsTheJournal) {
    auto run = velmor::test::runCommand(std::string(VELMOR_BIN_DIR) + "/velmor-shell --dump-api");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string &out = run.out;
    // The expected text ends each line with a newline, the last one too, and is compared whole, so
    // extra output or another order fails as well.
    std::string expected;
    for (const auto &line : apiLines())
        expected += line + "\n";
    EXPECT_EQ(out, expected);
}

// Every class, member and constant the scripts see has its row in the reference, with its
// kind, so a new binding without documentation fails here.
TEST(BindingTest, TheScriptReferenceDocumentsEveryBoundMember) {
    const std::string docs =
        readText(std::filesystem::path(VELMOR_SOURCE_DIR) / "docs/script-api.md");
    // Stops here when the reference could not be read, since otherwise each journal line would
    // report its own missing row.
    ASSERT_FALSE(docs.empty());
    for (const auto &line : apiLines()) {
        SCOPED_TRACE(line);
        // The path ends at the first space, and the rest is the kind, which may hold spaces
        // itself: "Version.DEFUALT static variable read only" splits into "Version.DEFUALT" and
        // "static variable read only".
        const auto space = line.find(' ');
        const std::string path = line.substr(0, space), kind = line.substr(space + 1);
        // A class needs a heading, other lines a table row. For "GameApplication inherits
        // Engine.Component", substr(9) skips "inherits " and leaves "Engine.Component". The last
        // form stops after the kind's cell, so the description is free, but the kind must match in
        // full.
        std::string row;
        if (kind == "class")
            row = "### `" + path + "`\n";
        else if (kind.rfind("inherits ", 0) == 0)
            row = "| `" + path + "` | inherits | every member of `" + kind.substr(9) + "` |";
        else
            row = "| `" + path + "` | " + kind + " | ";
        EXPECT_NE(docs.find(row), std::string::npos) << "docs/script-api.md lacks: " << row;
    }
}

TEST(BindingListTest, EngineBindingsComeFirstThenTheShellClassesInTheirOrder) {
    int count = 0;
    const char *const *names = script::names(&count);
    // Copying into strings makes the searches below compare text and not pointers.
    std::vector<std::string> list(names, names + count);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().rfind("Engine", 0), 0u);
    auto at = [&](const char *name) {
        // An absent name gives the list's size, which equals count, so the ASSERT_LT below detects
        // it.
        return std::find(list.begin(), list.end(), name) - list.begin();
    };
    const char *order[] = {"ZebAnimationCurve", "GameApplication", "Version"};
    // Compares neighbours: ZebAnimationCurve with GameApplication, then GameApplication with
    // Version.
    for (int i = 0; i + 1 < 3; ++i) {
        SCOPED_TRACE(order[i]);
        ASSERT_LT(at(order[i]), count);
        EXPECT_LT(at(order[i]), at(order[i + 1]));
    }
}

TEST(BindingListTest, EveryBindingSourceIsBoundExactlyOnce) {
    int count = 0;
    const char *const *names = script::names(&count);
    // Multisets keep repeats, so a name bound twice makes the two sides differ even when every
    // source is bound.
    std::multiset<std::string> bound(names, names + count);
    std::multiset<std::string> sources;
    const std::string suffix = "Binding.cpp";
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(VELMOR_SOURCE_DIR) + "/src/script")) {
        std::string file = entry.path().filename().string();
        if (file.size() > suffix.size() && file.ends_with(suffix))
            sources.insert(file.substr(0, file.size() - suffix.size()));
    }
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(bound, sources);
    // A null pointer follows the last name, so the array can also be walked without the count.
    EXPECT_EQ(names[count], nullptr);
}

// The binding tests mirror the binding sources: each <Name>Binding.cpp has its
// <Name>BindingTest.cpp here, and no binding test names a source that is not there.
TEST(BindingListTest, EveryBindingSourceHasItsTestFileAndNoTestFileIsLeftOver) {
    auto stems = [](const std::string &folder, const std::string &suffix) {
        std::set<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            std::string file = entry.path().filename().string();
            // The strict size check leaves out a file whose whole name is the suffix. In
            // tests/script that is BindingTest.cpp itself, which would otherwise add an empty stem
            // with no source to match.
            if (file.size() > suffix.size() && file.ends_with(suffix))
                found.insert(file.substr(0, file.size() - suffix.size()));
        }
        return found;
    };
    const std::string root = VELMOR_SOURCE_DIR;
    std::set<std::string> sources = stems(root + "/src/script", "Binding.cpp");
    std::set<std::string> tests = stems(root + "/tests/script", "BindingTest.cpp");
    ASSERT_FALSE(sources.empty());
    // Equality works both ways: a source without a test and a test without a source both fail.
    EXPECT_EQ(tests, sources);
}

} // namespace
} // namespace velmor::script
