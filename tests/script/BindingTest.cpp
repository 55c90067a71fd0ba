// The API journal of the bindings: what `velmor-shell --dump-api` prints, and the reference in
// docs/script-api.md that must list every line of it.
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

std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BindingTest, TheJournalNamesEveryKindOfMemberOnceWithItsKind) {
    const auto lines = apiLines();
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
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(position("Version class"), position("Version.New constructor"));
}

TEST(BindingTest, TheShellDumpsTheJournal) {
    auto run = velmor::test::runCommand(std::string(VELMOR_BIN_DIR) + "/velmor-shell --dump-api");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string &out = run.out;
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
    ASSERT_FALSE(docs.empty());
    for (const auto &line : apiLines()) {
        SCOPED_TRACE(line);
        const auto space = line.find(' ');
        const std::string path = line.substr(0, space), kind = line.substr(space + 1);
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

} // namespace
} // namespace velmor::script
