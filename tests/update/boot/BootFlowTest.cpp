// The boot sequence end to end: the version check fetches the init configuration from the dev
// server, brings the content packs to the server version and starts the Lua host.
#include "BootFixture.h"

#include "support/Loopback.h"
#include "update/UpdateFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::test {
namespace {

using BootFlowTest = BootFixture;

// The built-in version equals the server's here, so the content comes out of the local archive and
// the network supplies just the init configuration and the list.
TEST_F(BootFlowTest, FirstStartWithTheServerVersionBuiltInUnpacksItAndDownloadsOnlyTheList) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(mainRuns(), 1);
    EXPECT_EQ(requests("/Plimo/config/init2_1.json"), 1);
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 1);
    // requests() counts by path prefix, so this zero covers the Android32 folder as well as
    // Android.
    EXPECT_EQ(requests("/content/Android"), 0) << "no pack is downloaded";
    // The text has no byte-order mark because the file comes out of the built-in archive. A
    // version written by a download starts with one, as the next test shows.
    EXPECT_EQ(readFile(packPath() + "version.txt"), "1.0.2");
    EXPECT_TRUE(fs::exists(packPath() + "lua/game/rules.lua"));
    EXPECT_TRUE(fs::exists(packPath() + "base/game/ui.bundle"));
    EXPECT_TRUE(ResourcesManager::isConfigRead("base/game"));
    EXPECT_TRUE(ResourcesManager::isConfigRead("base/extra"));
    EXPECT_NE(ResourcesManager::GetAssetConfig("base/game/ui/Lobby_fui.bytes"), nullptr);
    EXPECT_FALSE(fs::exists(engine::Paths::persistentDataPath() + "/Pack.byte.unpacking"));
    EXPECT_EQ(GameApplication::AppVersion()->ToString(), "1.0.2");
    EXPECT_FALSE(check->_version_view) << "the update screen is gone";
}

TEST_F(BootFlowTest, FirstStartWithAnotherBuiltInVersionUpdatesEveryPackFromTheServer) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    // The built-in version differs from the server's and ends in a line break. The boot must still
    // read it as a version and go on to the update.
    useBuiltin("0.9.0\n");
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(requests("/content/Android/base/game/asset_pack1.0.2.bytes"), 1);
    EXPECT_EQ(requests("/content/Android/base/extra/asset_pack1.0.2.bytes"), 1);
    // The longer prefix separates the two platform folders: both pack requests above went to
    // Android, none to Android32.
    EXPECT_EQ(requests("/content/Android32"), 0);
    // The version and the cached list come from a download: UTF-8 with a byte-order mark.
    std::string bom(UpdateFiles::UTF8_BOM);
    EXPECT_EQ(readFile(packPath() + "version.txt"), bom + "1.0.2");
    EXPECT_EQ(readFile(packPath() + "asset_config1.0.2.json"),
              bom + readFile(content / "server/config/asset_config1.0.2.json"));
    // The version file inside a pack is compared without the mark, unlike the top-level
    // version.txt. Code that reads both has to accept either form.
    EXPECT_EQ(readFile(packPath() + "base/game/version.txt"), "1.0.2");
    EXPECT_EQ(readFile(packPath() + "lua/Main.lua"), MAIN_SCRIPT);
    // The game archive carries its scripts as one entry, lua_pack. After the update the scripts
    // stand singly below lua/, and neither that entry nor the downloaded archive may be left in
    // the pack folder.
    EXPECT_FALSE(fs::exists(packPath() + "lua_pack"));
    EXPECT_FALSE(fs::exists(packPath() + "asset_pack.bytes"));
    EXPECT_EQ(mainRuns(), 1);
    auto statuses = consoleLines("update: status ");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), Hotupdate::TIP_UNPACKING),
              statuses.end());

    // The next start finds the local version equal and reads the cached list: the list is not
    // fetched again and nothing else either.
    shutdown();
    // These maps are static and outlive shutdown() because both starts run in one test process.
    // Without clearing them the second boot could pass on versions and configs remembered in
    // memory instead of those read from disk.
    Hotupdate::localVersionMap.clear();
    ResourcesManager::DestroyAll();
    // Request counts start again from zero here, so the single configuration request expected
    // below belongs to the second boot. mainRuns() is not reset and therefore goes from 1 to 2.
    server->controls().clearLog();
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(requests("/content"), 0);
    EXPECT_EQ(requests("/Plimo/config/init2_1.json"), 1);
    EXPECT_TRUE(ResourcesManager::isConfigRead("base/extra"));
    EXPECT_EQ(mainRuns(), 2);
}

TEST_F(BootFlowTest, FirstStartWithoutBuiltInVersionFindsNoCachedList) {
    buildContent("1.0.0");
    serve(configOptions("1.0.0"));
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONTENT_BROKEN)) << console.str();
    // There is no byte-order mark, so no download wrote this version. It equals the server's
    // 1.0.0, which means no update is due and the boot turns to the cached list, which nothing has
    // stored.
    EXPECT_EQ(readFile(packPath() + "version.txt"), "1.0.0");
    EXPECT_EQ(mainRuns(), 0);
    EXPECT_TRUE(logged("no cached list"));
}

TEST_F(BootFlowTest, HideSdkTakesThePacksFromTheBuiltInFiles) {
    buildContent("2.0.0");
    auto options = configOptions("2.0.0");
    // The listed version makes the configuration set HideSdk for this client. With it a jump to
    // 2.0.0 is taken as a content update, while the 1.1.0 server in the tests below brings up
    // TIP_CLIENT_OLD.
    options.hideSdkVersions = {"1.0.0"};
    serve(options);
    useBuiltin("1.9.0");
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_TRUE(GameApplication::HideSdk);
    EXPECT_FALSE(tipShown(VerCheck::TIP_CLIENT_OLD));
    // The archives come from the built-in Android folder, which holds byte-for-byte copies of the
    // server's, so the packs reach 2.0.0 without one pack request.
    EXPECT_EQ(requests("/content/Android"), 0);
    // Once for the first start (which records the other built-in version), once for the update.
    EXPECT_EQ(requests("/content/config/asset_config2.0.0.json"), 2);
    EXPECT_EQ(readFile(packPath() + "base/extra/version.txt"), "2.0.0");
    EXPECT_TRUE(fs::exists(packPath() + "lua/Main.lua"));
    EXPECT_EQ(mainRuns(), 1);
}

TEST_F(BootFlowTest, ACheckKeyThatIsFalseChangesNothing) {
    buildContent("1.1.0");
    std::string config = devserver::ConfigServer::generate(configOptions("1.1.0"));
    serve(configOptions("1.1.0"));
    nlohmann::json json = nlohmann::json::parse(server->configServer()->text());
    // The key is present but false, and that must count the same as a missing key: HideSdk stays
    // off and the version gap leads to the tip for an old client.
    json["Android"]["check1.0.0"] = false;
    server->config(json.dump());
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CLIENT_OLD)) << console.str();
    EXPECT_FALSE(GameApplication::HideSdk);
}

TEST_F(BootFlowTest, ClientTooOldDownloadsTheApplicationWithKilobyteStatus) {
    buildContent("1.1.0");
    // The size is 12288 + 700 = 12988 bytes, deliberately not a whole number of kilobytes: 12988 /
    // 1024 is about 12.68, and the last status must show 12, so the display rounds down.
    std::string apk(12 * 1024 + 700, 'a');
    writeFile(content / "server/app/update.apk", apk);
    serve(configOptions("1.1.0"));
    server->controls().slow("/content/app/update.apk", 40000);
    // The local 1.0.0 is behind 1.1.0 in the second number, which asks for a new application
    // rather than new packs. The file also puts old pack data on disk for the deletion check at
    // the end.
    writeFile(packPath() + "version.txt", "1.0.0");
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CLIENT_OLD)) << console.str();
    // The version comparison comes before the list, so a client that is too old does not ask for
    // it.
    EXPECT_EQ(requests("/content/config"), 0);
    ASSERT_TRUE(view->pressOk());
    const std::string target = engine::Paths::persistentDataPath() + "/update1.1.0.apk";
    // The install call marks the end of the download. Waiting for it, rather than for the file to
    // appear, keeps the content check below from reading a half-written file.
    ASSERT_TRUE(runUntil([&] { return !activity->calls.empty(); })) << console.str();
    ASSERT_EQ(activity->calls.back().method, "__installApk");
    // at() and std::get throw if the argument is missing or not a string, so a changed call
    // signature fails the test instead of being misread.
    EXPECT_EQ(std::get<std::string>(activity->calls.back().args.at(0)), target);
    EXPECT_EQ(readFile(target), apk);
    auto statuses = consoleLines("update: status ");
    ASSERT_FALSE(statuses.empty());
    // The first status is reported with both numbers at zero, so the display has to cope with a
    // total of 0.
    EXPECT_EQ(statuses.front(), "正在下载新的安装包(0KB/0KB)");
    EXPECT_EQ(statuses.back(), "正在下载新的安装包(12KB/12KB)");
    EXPECT_GT(statuses.size(), 2u) << "the slowed download reports on the way";
    EXPECT_FALSE(fs::exists(ResourcesManager::RES_PATH())) << "the old packs are deleted";
}

TEST_F(BootFlowTest, AFailedApplicationDownloadLeavesNoFileAndRetries) {
    buildContent("1.1.0");
    serve(configOptions("1.1.0"));
    server->controls().fail("/content/app/update.apk", 500);
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CLIENT_OLD));
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_APP_FAILED)) << console.str();
    EXPECT_FALSE(fs::exists(engine::Paths::persistentDataPath() + "/update1.1.0.apk"));
    // No install may be requested after a failed download, and no partial file may remain that
    // could be taken for a complete one.
    EXPECT_TRUE(activity->calls.empty());
    writeFile(content / "server/app/update.apk", "apk bytes");
    // The file is put in place and the failure rule lifted before OK is pressed, because pressing
    // it starts the download again.
    server->controls().clearAll();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntil([&] { return !activity->calls.empty(); }));
    EXPECT_EQ(readFile(engine::Paths::persistentDataPath() + "/update1.1.0.apk"), "apk bytes");
}

TEST_F(BootFlowTest, AStalledConfigurationShowsTheTipAndOkRetries) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    server->controls().stall(VerCheck::CONFIG_PATH);
    timeScale = 25; // five seconds of frame time pass in a fifth of a second
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONFIG_STALLED)) << console.str();
    EXPECT_EQ(mainRuns(), 0);
    // The loop's clock runs on scaled frame time, so it passes the limit although only about 5 /
    // 25 = 0.2 seconds of real time have gone by.
    EXPECT_GE(loop->time().time, VerCheck::STALL_SECONDS);
    // The stall rule has to go before OK is pressed, otherwise the retry would hang on the same
    // path.
    server->controls().clearAll();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(mainRuns(), 1);
}

TEST_F(BootFlowTest, ASlowButProgressingConfigurationNeverStalls) {
    buildContent("1.0.2");
    useBuiltin();
    auto options = configOptions("1.0.2");
    serve(options);
    // Pad the configuration so that it takes well over five seconds of frame time to arrive.
    nlohmann::json json = nlohmann::json::parse(server->configServer()->text());
    json["padding"] = std::string(3000, 'p');
    server->config(json.dump());
    // At 4000 bytes a second the padding alone takes 3000 / 4000 = 0.75 seconds, which is 18.75
    // seconds of frame time at a scale of 25. That is well above the two stall limits checked
    // below.
    server->controls().slow(VerCheck::CONFIG_PATH, 4000);
    timeScale = 25;
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_FALSE(tipShown(VerCheck::TIP_CONFIG_STALLED));
    // The whole transfer lasts longer than twice the limit and no tip came up, so the limit
    // applies to time without progress and not to the total duration.
    EXPECT_GT(loop->time().time, 2 * VerCheck::STALL_SECONDS);
    // The application keeps the configuration text as received, so the comparison is with the
    // exact served string and not with a parsed value.
    EXPECT_EQ(app->GameInfo, json.dump());
}

TEST_F(BootFlowTest, AMissingPackShowsTheDownloadTipAndOkRetries) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    // The trailing star makes the rule a prefix match. It hits just the extra pack, so the game
    // pack can still be downloaded and the update fails halfway.
    server->controls().fail("/content/Android/base/extra*", 404);
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
    // The top-level version is written last. If it were raised while a pack is missing, the next
    // start would find the versions equal and skip the update.
    EXPECT_EQ(readFile(packPath() + "version.txt"), "1.0.1") << "no version before all packs";
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt"));
    server->controls().clearAll();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    // A request answered with an error is counted too: one 404 and one successful retry make 2.
    EXPECT_EQ(requests("/content/Android/base/extra/asset_pack1.0.2.bytes"), 2);
    EXPECT_EQ(readFile(packPath() + "base/extra/version.txt"), "1.0.2");
}

TEST_F(BootFlowTest, AnArchiveThatDoesNotMatchItsDigestIsNotUnpacked) {
    buildContent("1.0.2");
    const fs::path list = content / "server/config/asset_config1.0.2.json";
    nlohmann::json json = nlohmann::json::parse(readFile(list));
    // The edit below goes by index, so this makes sure that the entry being changed is the extra
    // pack, whose files are checked at the end.
    ASSERT_EQ(json[0]["name"], "extra");
    // The value has the 64 hex digits of a real SHA-256, so it is the comparison with the archive
    // that must fail and not a check of the format.
    json[0]["sha256"] = std::string(64, 'a');
    writeFile(list, json.dump());
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
    EXPECT_TRUE(logged("does not match its sha256"));
    // The digest is checked before unpacking. A mismatch removes the downloaded archive and leaves
    // neither a bundle nor a version file for the pack.
    EXPECT_FALSE(fs::exists(packPath() + "asset_pack.bytes"));
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/extra.bundle"));
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt"));
    EXPECT_EQ(mainRuns(), 0);
}

TEST_F(BootFlowTest, ARequiredDigestMissingFromTheListIsABrokenList) {
    buildContent("1.0.2");
    const fs::path list = content / "server/config/asset_config1.0.2.json";
    nlohmann::json json = nlohmann::json::parse(readFile(list));
    json[1].erase("sha256");
    writeFile(list, json.dump());
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    // The setting is static and is read during the check, so it is set before boot(). The missing
    // digest is then found while the list is examined, before the first pack request.
    UpdateSettings::requirePackDigest = true;
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_LIST_BROKEN)) << console.str();
    EXPECT_EQ(requests("/content/Android"), 0);
    // Without the requirement the same list updates (servers that send no digest keep working).
    UpdateSettings::requirePackDigest = false;
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
}

struct BadConfigCase {
    const char *name;
    // The edit returns text rather than JSON so that a case can also supply something that does
    // not parse.
    std::function<std::string(const nlohmann::json &)> edit;
};

class BadConfigTest : public BootFixture, public ::testing::WithParamInterface<BadConfigCase> {};

TEST_P(BadConfigTest, ShowsTheRequestErrorTipAndRetries) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    // The valid text is kept because config() replaces what the server sends. It is restored
    // before OK is pressed, so the retry gets a good answer and the boot can finish.
    const std::string good = server->configServer()->text();
    server->config(GetParam().edit(nlohmann::json::parse(good)));
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONFIG_FAILED)) << console.str();
    EXPECT_EQ(mainRuns(), 0);
    server->config(good);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
}

// The last argument names the instances after the cases. GoogleTest allows only letters, digits
// and underscores there, so a new case name must have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Configs, BadConfigTest,
    ::testing::Values(
        BadConfigCase{"NotJson", [](const nlohmann::json &) { return std::string("{oops"); }},
        BadConfigCase{"AList", [](const nlohmann::json &) { return std::string("[1, 2]"); }},
        BadConfigCase{"NoPlatform",
                      [](nlohmann::json j) {
                          // The lambda takes its JSON by value, so the edit works on a copy and
                          // needs no access to the const original.
                          j.erase("Android");
                          return j.dump();
                      }},
        BadConfigCase{"VersionNumber",
                      [](nlohmann::json j) {
                          // The remaining cases keep the key and change its type: a number where
                          // the version text belongs, text for a flag, an object for a URL. A
                          // wrong type must end in the tip, not in an uncaught JSON exception.
                          j["Android"]["version"] = 1.2;
                          return j.dump();
                      }},
        BadConfigCase{"CheckKeyText",
                      [](nlohmann::json j) {
                          j["Android"]["check1.0.0"] = "yes";
                          return j.dump();
                      }},
        BadConfigCase{"PackUrlObject",
                      [](nlohmann::json j) {
                          j["pack_url"] = nlohmann::json::object();
                          return j.dump();
                      }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootFlowTest, AnEmptyListCompletesAtOnceAndIsCachedWithTheVersion) {
    buildContent("1.0.2");
    writeFile(content / "server/config/asset_config1.0.2.json", "[]");
    serve(configOptions("1.0.2"));
    // A local version above the server's takes the update path too.
    writeFile(packPath() + "version.txt", "1.0.5");
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    // With no packs there is no done-to-total ratio to work out, yet the progress must still end
    // at 100.
    EXPECT_EQ(consoleLines("update: progress ").back(), "100");
    std::string bom(UpdateFiles::UTF8_BOM);
    EXPECT_EQ(readFile(packPath() + "asset_config1.0.2.json"), bom + "[]");
    // The local version goes down from 1.0.5 to 1.0.2: the update follows the server's version and
    // not the higher number.
    EXPECT_EQ(readFile(packPath() + "version.txt"), bom + "1.0.2");
    EXPECT_EQ(requests("/content/Android"), 0);
}

TEST_F(BootFlowTest, AListEntryWithoutNameIsABrokenList) {
    buildContent("1.0.2");
    const fs::path list = content / "server/config/asset_config1.0.2.json";
    nlohmann::json json = nlohmann::json::parse(readFile(list));
    // The two valid entries stay in front of the nameless one. No pack is requested for them
    // either, so the list is checked as a whole before the first download.
    json.push_back({{"ver", "1.0.2"}});
    writeFile(list, json.dump());
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_LIST_BROKEN)) << console.str();
    EXPECT_EQ(requests("/content/Android"), 0) << "nothing is fetched for a broken list";
}

TEST_F(BootFlowTest, AProxyThatFailsToStartShowsItsTipWhileTheCheckGoesOn) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    // The provisioned key is the one handed over; the start then fails on a route whose loopback
    // port is taken (by the content server itself).
    loom::KeltVest::provision({"start-key", {{server->port(), "127.0.0.1", 9}}});
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_FALSE(logged("the start key was refused"));
    // The marker shows that the start got past the key, so the failure comes from the occupied
    // port. The boot still reaches its end because the check does not depend on the proxy's
    // success.
    EXPECT_TRUE(logged(loom::KeltVest::START_MARKER));
    EXPECT_TRUE(tipShown(VerCheck::TIP_PROXY_FAILED));
    EXPECT_TRUE(logged(VerCheck::LOG_PROXY_FAILED));
    EXPECT_FALSE(logged("start-key")) << "the start key is never logged";
}

TEST_F(BootFlowTest, TheConfigurationComesThroughTheStartedProxy) {
    buildContent("1.0.2");
    // The forwarder refuses routes back to itself: the upstream listens on another loopback
    // address.
    serveHost = "127.0.0.2";
    serve(configOptions("1.0.2"));
    useBuiltin();
    // A free loopback port that the proxy forwards to the config server.
    int routed = freeLoopbackPort();
    ASSERT_GT(routed, 0);
    // A route is the local port, then the upstream host and port. server->port() is known only
    // once the server runs, so the route is provisioned after serve() and before boot().
    loom::KeltVest::provision({"", {{routed, "127.0.0.2", server->port()}}});
    // The client is pointed at the local end of the route. The one request counted at the server
    // can therefore only have come through the forwarder.
    UpdateSettings::configPort = routed;
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str() << logText();
    EXPECT_FALSE(tipShown(VerCheck::TIP_PROXY_FAILED));
    EXPECT_EQ(check->configUrl(),
              "http://127.0.0.1:" + std::to_string(routed) + VerCheck::CONFIG_PATH);
    EXPECT_TRUE(logged("init_url : " + check->configUrl()));
    EXPECT_EQ(requests(VerCheck::CONFIG_PATH), 1);
}

TEST_F(BootFlowTest, RestartGameFromAScriptRunsTheBootCheckAndMainAgain) {
    // The last two script lines run on loading, before Main. On the first load the marker file
    // does not exist, so restarted is false, and the file is then created. On the second load it
    // exists, so Main does not restart again. Without it the game would restart forever, and done
    // keeps the frame callback from asking twice.
    writeSource(
        "function Main()\n"
        "  Engine.Debug.Log('Main ran')\n"
        "  if not restarted then\n"
        "    local done = false\n"
        "    Engine.Frame.Add(function()\n"
        "      if not done then done = true; GameApplication.Instance:RestartGame() end\n"
        "    end)\n"
        "  end\n"
        "end\n"
        "restarted = io.open(Engine.Application.persistentDataPath .. '/restarted') ~= nil\n"
        "io.open(Engine.Application.persistentDataPath .. '/restarted', 'w'):close()\n");
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    boot();
    ASSERT_TRUE(runUntil([&] { return mainRuns() == 2; })) << console.str();
    EXPECT_EQ(requests("/Plimo/config/init2_1.json"), 2);
    // Main logs its line while it is still running, so the count can reach 2 before the
    // application exposes the new host. That is why the host is waited for separately.
    ASSERT_TRUE(runUntil([&] { return app->luaHost() != nullptr; }));
    // The component on the game object must be the very host the application holds, so a host left
    // over from before the restart would show up here.
    EXPECT_EQ(app->gameObject().getComponent<ZebLuaClient>(), app->luaHost());
    EXPECT_TRUE(ResourcesManager::isConfigRead("base/game"));
    EXPECT_FALSE(check->_version_view);
}

} // namespace
} // namespace velmor::test
