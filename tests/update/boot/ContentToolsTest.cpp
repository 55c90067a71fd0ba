// The content command's tree and the content server that serves it.
#include "BootFixture.h"

#include "engine/BundleFile.h"
#include "pack/CommandLine.h"
#include "update/FilePack20.h"
#include "update/UpdateFiles.h"

#include <httplib.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace velmor::test {
namespace {

using ContentToolsTest = BootFixture;

// The names come back in archive order, unsorted, because the tests below also check where an
// entry stands.
std::vector<std::string> entryNames(const fs::path &archive) {
    client::FilePack20 pack(archive.string(), client::PackMode::Read);
    pack.ReadHeads();
    std::vector<std::string> names;
    for (const auto &head : pack.heads())
        names.push_back(head.fileName);
    return names;
}

// One bundle of a pack archive, opened from the archive's bytes.
std::unique_ptr<engine::BundleFile> bundleIn(const fs::path &archive, const std::string &name) {
    // ReadHeads() has to run before heads() is used. The result is null if no entry has the name
    // or its bytes cannot be read, and the error text is dropped, so callers must test the
    // pointer.
    client::FilePack20 pack(archive.string(), client::PackMode::Read);
    pack.ReadHeads();
    for (const auto &head : pack.heads()) {
        if (head.fileName != name)
            continue;
        auto bytes = pack.GetFile(head);
        std::string error;
        return bytes ? engine::BundleFile::fromBytes(std::move(*bytes), error) : nullptr;
    }
    return nullptr;
}

std::string digestOf(const fs::path &file) {
    std::string bytes = readFile(file);
    // The span only views the local string, which lives until the digest has been computed.
    return UpdateFiles::sha256Hex(
        std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

TEST_F(ContentToolsTest, TheTreeListsEveryPackWithTheDigestOfItsArchive) {
    buildContent("1.0.4");
    nlohmann::json list =
        nlohmann::json::parse(readFile(content / "server/config/asset_config1.0.4.json"));
    ASSERT_EQ(list.size(), 2u);
    // The packs are listed in name order, extra before game. The boot tests that edit the list by
    // index rely on this.
    EXPECT_EQ(list[0]["name"], "extra");
    EXPECT_EQ(list[1]["name"], "game");
    for (const auto &entry : list) {
        std::string name = entry["name"];
        EXPECT_EQ(entry["ver"], "1.0.4");
        fs::path archive = content / ("server/Android/base/" + name + "/asset_pack1.0.4.bytes");
        EXPECT_EQ(entry["sha256"], digestOf(archive)) << name;
        // The Android32 and built-in copies must match the server's archive byte for byte, so the
        // one digest in the list holds for them too.
        for (const char *copy : {"server/Android32/", "builtin/Android/"})
            EXPECT_EQ(
                readFile(content / (std::string(copy) + "base/" + name + "/asset_pack1.0.4.bytes")),
                readFile(archive));
    }
    // The comparison includes the order of the entries. The scripts of game are gathered in the
    // single entry lua_pack, while extra has no scripts and so has no such entry.
    EXPECT_EQ(entryNames(content / "server/Android/base/game/asset_pack1.0.4.bytes"),
              (std::vector<std::string>{"base/game/asset_config.bytes", "base/game/game.bundle",
                                        "base/game/ui.bundle", "lua_pack"}));
    EXPECT_EQ(
        entryNames(content / "server/Android/base/extra/asset_pack1.0.4.bytes"),
        (std::vector<std::string>{"base/extra/asset_config.bytes", "base/extra/extra.bundle"}));
    EXPECT_EQ(readFile(content / "builtin/version.txt"), "1.0.4");
    EXPECT_EQ(devserver::ContentServer::treeVersion(content.string()), "1.0.4");
}

TEST_F(ContentToolsTest, TheBuiltInArchiveHoldsTheUnpackedContentWithTheVersionLast) {
    buildContent("1.0.4");
    auto names = entryNames(content / "builtin/Pack.byte");
    ASSERT_FALSE(names.empty());
    // Unpacking in archive order writes version.txt after everything it stands for, so a run that
    // is cut short does not leave a version behind.
    EXPECT_EQ(names.back(), "version.txt");
    for (const char *expected :
         {"asset_config1.0.4.json", "base/game/version.txt", "base/game/ui.bundle",
          "base/extra/asset_config.bytes", "lua/Main.lua", "lua/game/rules.lua"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST_F(ContentToolsTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    writeSource();
    // Two numbers are not a complete version, and this is reported as a usage error. The version
    // is then corrected before the source folder is made wrong, so that each refusal has a single
    // cause.
    pack::ContentOptions options{source.string(), "1.0", (dir / "out").string()};
    EXPECT_THROW(pack::buildContent(options), pack::UsageError);
    options.version = "1.0.0";
    options.source = (dir / "nothing").string();
    EXPECT_THROW(pack::buildContent(options), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "out/server"));
}

TEST_F(ContentToolsTest, TheServerServesTheTreeOnlyBelowItsRootAndLogsEachRequest) {
    buildContent("1.0.4");
    // The file lies beside the served server/ folder, one level above the root. A path that
    // climbed out with .. or its encoded form %2e%2e would reach exactly this text.
    writeFile(content / "secret.txt", "outside the served folder");
    serve(configOptions("1.0.4"));
    httplib::Client client("127.0.0.1", server->port());
    auto list = client.Get("/content/config/asset_config1.0.4.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, readFile(content / "server/config/asset_config1.0.4.json"));
    for (const char *path : {"/content/../secret.txt", "/content/%2e%2e/secret.txt",
                             "/content/nothing.bytes", "/content/"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
    }
    // A rule takes precedence over the file: the same path that was just answered with 200 now
    // gives 503.
    server->controls().fail("/content/config/*", 503);
    auto failed = client.Get("/content/config/asset_config1.0.4.json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 503);
    auto config = client.Get(VerCheck::CONFIG_PATH);
    ASSERT_TRUE(config);
    nlohmann::json json = nlohmann::json::parse(config->body);
    EXPECT_EQ(json["pack_url"], server->packUrl());
    EXPECT_EQ(json["Android"]["version"], "1.0.4");
    auto log = server->controls().log();
    ASSERT_FALSE(log.empty());
    // A log line holds the method, the path, the status and the number of body bytes, and the
    // oldest request comes first.
    EXPECT_EQ(log.front(), "GET /content/config/asset_config1.0.4.json 200 " +
                               std::to_string(list->body.size()));
    // One 200 and one 503 make 2. The init configuration lies under another path and the refused
    // paths lie outside this prefix.
    EXPECT_EQ(requests("/content/config/"), 2);
}

TEST_F(ContentToolsTest, PathRulesParseTheirArguments) {
    devserver::RouteControls controls;
    // fail takes a path and an HTTP status, slow a path and a number, stall a path alone. Below,
    // 99 is refused because a status has three digits, and a path must begin with a slash.
    controls.addRule("fail", "/a=500");
    controls.addRule("slow", "/b*=1000");
    controls.addRule("stall", "/c");
    EXPECT_THROW(controls.addRule("fail", "/a=abc"), std::invalid_argument);
    EXPECT_THROW(controls.addRule("fail", "/a=99"), std::invalid_argument);
    EXPECT_THROW(controls.addRule("slow", "/b"), std::invalid_argument);
    EXPECT_THROW(controls.addRule("stall", "no-slash"), std::invalid_argument);
    EXPECT_THROW(controls.addRule("drop", "/d"), std::invalid_argument);
}

TEST_F(ContentToolsTest, ScriptsTheClientCouldNotRunStopTheBuildWithFileAndLine) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;
        const char *reason;
    };
    const Case cases[] = {
        {"no pack holds Main.lua",
         {{"game/lua/game/rules.lua", "return {}\n"}, {"game/Main.lua", "print('asset')\n"}},
         "no pack holds lua/Main.lua"},
        {"a syntax error in a module",
         {{"game/lua/Main.lua", "function Main() end\n"},
          {"game/lua/game/rules.lua", "local a = 1\nlocal b = = 2\n"}},
         "game/lua/game/rules.lua:2: unexpected symbol near '='"},
        {"a syntax error in Main.lua of another pack",
         {{"extra/cards.txt", "c"}, {"game/lua/Main.lua", "function Main(\n\n\nend end\n"}},
         "game/lua/Main.lua:4:"},
        {"two broken scripts are counted",
         {{"game/lua/Main.lua", "x = \n"}, {"game/lua/b.lua", "if then\n"}},
         "(and 1 more script(s) that do not compile)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The folder is emptied so that scripts from the case before do not leak in. The error
        // code form keeps a folder that cannot be removed from throwing.
        fs::remove_all(source, ec);
        for (const auto &[path, text] : c.files)
            writeFile(source / path, text);
        pack::ContentOptions options{source.string(), "1.0.4", (dir / "out").string()};
        try {
            pack::buildContent(options);
            ADD_FAILURE() << "the build was not refused";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // The scripts are checked before output starts, so a refused build leaves neither of the
        // two trees behind.
        EXPECT_FALSE(fs::exists(dir / "out/server"));
        EXPECT_FALSE(fs::exists(dir / "out/builtin"));
    }
}

// The dev loop's rebuild names the scripts an earlier build checked and that stayed as they
// were; only the others are compiled again. A broken script stands in for a checked one here,
// so whether it was compiled shows in the outcome.
TEST_F(ContentToolsTest, OnlyScriptsNotKnownToCompileAreCheckedAgain) {
    struct Case {
        const char *name;
        std::set<std::string> known;
        bool built;
    };
    // Only b.lua is broken, so the build succeeds just when that script is listed as known. The
    // name must be the path from the source root with the pack folder in front; "lua/game/b.lua"
    // matches nothing, and the script is compiled and refused.
    const Case cases[] = {
        {"nothing known", {}, false},
        {"the broken one known", {"game/lua/game/b.lua"}, true},
        {"another one known", {"game/lua/Main.lua"}, false},
        {"known by its path inside the pack alone", {"lua/game/b.lua"}, false},
    };
    writeFile(source / "game/lua/Main.lua", "function Main() end\n");
    writeFile(source / "game/lua/game/b.lua", "if then\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Output from the successful case would otherwise remain and make the existence check at
        // the end wrong for the cases after it.
        fs::remove_all(dir / "out", ec);
        pack::ContentOptions options{source.string(), "1.0.4", (dir / "out").string()};
        options.compiledScripts = c.known;
        try {
            pack::buildContent(options);
            // This is reached only if the build did not throw, so it fails in the cases that
            // should have been refused. The handler below checks the reverse.
            EXPECT_TRUE(c.built) << "the build was not refused";
        } catch (const std::runtime_error &e) {
            EXPECT_FALSE(c.built) << e.what();
            EXPECT_NE(std::string(e.what()).find("game/lua/game/b.lua:1:"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(fs::exists(dir / "out/server"), c.built);
    }
}

TEST_F(ContentToolsTest, EachReleaseBuiltIntoOneFolderKeepsItsOwnBuiltInFiles) {
    buildContent("1.0.1");
    // A changed source text between the builds makes the two game archives differ, which the
    // comparison after the loop relies on.
    writeFile(source / "game/title.txt", "Velmor two");
    buildContent("1.0.2");
    for (const char *v : {"1.0.1", "1.0.2"}) {
        SCOPED_TRACE(v);
        const fs::path release = content / "releases" / v / "builtin";
        EXPECT_EQ(readFile(release / "version.txt"), v);
        EXPECT_NE(std::find(entryNames(release / "Pack.byte").begin(),
                            entryNames(release / "Pack.byte").end(),
                            std::string("asset_config") + v + ".json"),
                  entryNames(release / "Pack.byte").end());
        const std::string archive = std::string("Android/base/game/asset_pack") + v + ".bytes";
        // The release folder keeps its own copy of the archive, equal to the one on the server, so
        // a later build into the same folder does not disturb an earlier release.
        EXPECT_EQ(readFile(release / archive), readFile(content / "server" / archive));
        EXPECT_TRUE(
            fs::exists(content / (std::string("server/config/asset_config") + v + ".json")));
    }
    EXPECT_NE(readFile(content / "server/Android/base/game/asset_pack1.0.1.bytes"),
              readFile(content / "server/Android/base/game/asset_pack1.0.2.bytes"));
    // builtin/ is the last release built; the server serves the newest.
    EXPECT_EQ(readFile(content / "builtin/version.txt"), "1.0.2");
    EXPECT_EQ(devserver::ContentServer::treeVersion(content.string()), "1.0.2");
    EXPECT_EQ(devserver::ContentServer::treeVersions(content.string()),
              (std::vector<std::string>{"1.0.1", "1.0.2"}));
}

TEST_F(ContentToolsTest, UiSourcesAreCompiledIntoDescriptorsOnlyWhenAsked) {
    writeSource();
    writeFile(source / "game/ui/Hall.json",
              R"({"name": "Hall", "components": [{"name": "Main", "width": 100, "height": 50}]})");
    // Both rounds build the same version into the same folder, so the second must replace the
    // first bundle completely. A leftover Hall.json would fail the check below.
    for (bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "--compile-ui" : "as text");
        pack::ContentOptions options{source.string(), "1.0.4", content.string()};
        options.compileUi = compile;
        pack::buildContent(options);
        auto bundle = bundleIn(content / "server/Android/base/game/asset_pack1.0.4.bytes",
                               "base/game/ui.bundle");
        ASSERT_TRUE(bundle);
        // A bundle holds either the compiled descriptor or the JSON source, not both.
        // Lobby_fui.bytes must be there in either mode.
        EXPECT_EQ(bundle->find("ui/Hall_fui.bytes") != nullptr, compile);
        EXPECT_EQ(bundle->find("ui/Hall.json") != nullptr, !compile);
        EXPECT_NE(bundle->find("ui/Lobby_fui.bytes"), nullptr);
    }
    // The file is valid JSON, but components is a number instead of a list, so it is the UI
    // compiler that has to refuse it. The message must name the source by its path from the source
    // root.
    writeFile(source / "game/ui/Hall.json", R"({"name": "Hall", "components": 7})");
    pack::ContentOptions options{source.string(), "1.0.5", content.string()};
    options.compileUi = true;
    try {
        pack::buildContent(options);
        ADD_FAILURE() << "a bad UI source was packed";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("game/ui/Hall.json"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace velmor::test
