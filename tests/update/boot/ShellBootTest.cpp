// velmor-shell itself against the dev server's config and content servers: a plain start boots
// through the version check, and a shell killed in the middle of an update completes it on the
// next start.
#include "BootFixture.h"
#include "support/ChildProcess.h"

#include "update/FilePack20.h"
#include "update/UpdateFiles.h"

namespace velmor::test {
namespace {

class ShellBootTest : public BootFixture {
protected:
    void writeShellSource() {
        writeSource("function Main() print('Main ran'); Engine.Application.Quit() end\n");
        // A pack big enough that its unpack spans frames.
        std::string block(256 * 1024, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 7919) >> 5);
        for (int folder = 0; folder < 8; ++folder)
            for (int file = 0; file < 8; ++file)
                writeFile(source / "atlas" / ("f" + std::to_string(folder)) /
                              ("p" + std::to_string(file) + ".bin"),
                          block + std::to_string(folder * 8 + file));
    }

    std::vector<std::string> shellArgs() { return shellCommand(server->port(), 30); }
};

TEST_F(ShellBootTest, APlainShellBootsThroughTheVersionCheckAndRunsMain) {
    writeShellSource();
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    ChildProcess shell(shellArgs());
    ASSERT_TRUE(shell.waitForLine("Main ran", std::chrono::seconds(30))) << shell.out();
    EXPECT_EQ(shell.wait(), 0) << shell.err();
    EXPECT_NE(shell.out().find("update: status 正在加载资源请稍后。。\n"), std::string::npos)
        << shell.out();
    EXPECT_EQ(requests("/content/Android"), 0);
}

// docs/operations.md lists the error-severity lines a healthy boot prints; a new one must be
// documented there (or be a real fault).
TEST_F(ShellBootTest, AHealthyBootPrintsOnlyTheDocumentedErrorLines) {
    writeShellSource();
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    auto args = shellArgs();
    args.back() = "error";
    ChildProcess shell(args);
    ASSERT_EQ(shell.wait(), 0) << shell.err();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server->port()) + "/Plimo/config/init2_1.json";
    const std::string documented = readFile(fs::path(VELMOR_SOURCE_DIR) / "docs/operations.md");
    for (const std::string line :
         {std::string("[error] KeltVest.Start: starting the protection proxy"),
          std::string("[error] init_url : http://127.0.0.1:37878/Plimo/config/init2_1.json"),
          std::string("[error] Lua function OnApplicationPause not exists"),
          std::string("[error] Lua function OnApplicationActive not exists"),
          std::string("[error] Lua function OnApplicationQuit not exists")})
        EXPECT_NE(documented.find(line + "\n"), std::string::npos) << line;
    EXPECT_EQ(shell.err(), "[error] " + engine::Paths::persistentDataPath() +
                               "\n"
                               "[error] KeltVest.Start: starting the protection proxy\n"
                               "[error] init_url : " +
                               url + "\n[error] " + url +
                               "\n"
                               "[error] Lua function OnApplicationPause not exists\n"
                               "[error] Lua function OnApplicationActive not exists\n"
                               "[error] Lua function OnApplicationQuit not exists\n");
}

TEST_F(ShellBootTest, AShellKilledWhileUnpackingCompletesTheUpdateOnTheNextStart) {
    writeShellSource();
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    client::FilePack20 expected((content / "builtin/Pack.byte").string(), client::PackMode::Read);
    expected.UnPackFile((content / "expected").string());
    ASSERT_EQ(expected.Error(), "");
    {
        ChildProcess shell(shellArgs());
        ASSERT_TRUE(shell.waitForLine("update: status " + std::string(Hotupdate::TIP_UNPACKING),
                                      std::chrono::seconds(30)))
            << shell.out();
        shell.kill();
        shell.wait();
    }
    // Cut off in the first pack: the content version is not the new one yet.
    EXPECT_NE(UpdateFiles::readText(packPath() + "version.txt").value_or(""), "1.0.2");
    EXPECT_FALSE(fs::exists(packPath() + "base/game/version.txt"));

    ChildProcess again(shellArgs());
    ASSERT_TRUE(again.waitForLine("Main ran", std::chrono::seconds(30))) << again.out();
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_EQ(UpdateFiles::readText(packPath() + "version.txt").value_or(""), "1.0.2");
    for (const char *pack : {"atlas", "extra", "game"})
        EXPECT_EQ(readFile(packPath() + "base/" + pack + "/version.txt"), "1.0.2") << pack;
    // Every bundle is whole: the same bytes as the built-in archive's copy.
    for (int folder = 0; folder < 8; ++folder) {
        std::string name = "base/atlas/f" + std::to_string(folder) + ".bundle";
        EXPECT_EQ(readFile(packPath() + name), readFile(content / "expected" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(packPath() + "asset_pack.bytes"));
}

} // namespace
} // namespace velmor::test
