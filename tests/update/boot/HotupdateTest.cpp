// One pack's hot update on a running game: from a script through the binding, the archive
// locations, the local version cache, download failures and broken archives.
#include "../ArchiveBytes.h"
#include "BootFixture.h"

#include "pack/ArchiveWriter.h"

namespace velmor::test {
namespace {

// Boots a game at content version 1.0.2 against the dev server, then drives Hotupdate objects for
// single packs, both from Lua and directly from C++. Each test calls startGame() first; it leaves
// archives of 1.0.2 and 1.0.3 on the server and an empty request log, so later counts cover only
// the test's own downloads. Work that needs the network is only started by LoadAsset(): the tests
// then pump the loop with runUntil() until Done, a tip or a quit request shows up.
class HotupdateTest : public BootFixture {
protected:
    // A running game at content version 1.0.2, with version 1.0.3 of the content served too.
    void startGame() {
        // Both builds write into `content`, so 1.0.3 is built first and moved aside. The second
        // build then leaves `content` describing 1.0.2, the version to boot.
        buildContent("1.0.3");
        fs::rename(content, dir / "content-1.0.3");
        buildContent("1.0.2");
        // Archives carry the version in their names, so asset_pack1.0.2.bytes and
        // asset_pack1.0.3.bytes lie side by side. skip_existing keeps the 1.0.2 copy of a file
        // that both trees have.
        fs::copy(dir / "content-1.0.3/server", content / "server",
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
        serve(configOptions("1.0.2"));
        useBuiltin();
        boot();
        ASSERT_TRUE(runUntilStarted()) << console.str();
        server->controls().clearLog();
    }
    bind::LuaState &lua() { return ZebLuaClient::Current()->luaState(); }
    // Hands the value over through the Lua global __result. The pop keeps the stack level, which
    // matters because runUntil() calls this again and again.
    template <class T> T eval(const std::string &expression) {
        lua_State *L = lua().get();
        lua().doString("__result = " + expression);
        lua_getglobal(L, "__result");
        T value = bind::Traits<T>::get(L, -1);
        lua_pop(L, 1);
        return value;
    }
};

TEST_F(HotupdateTest, AScriptUpdatesAPackAndRetriesAFailedDownloadThroughItsTipCallback) {
    startGame();
    server->controls().fail("/content/Android/base/extra/asset_pack1.0.3.bytes", 503);
    lua().doString(
        "hot = Hotupdate.New('base/extra/', '1.0.2', '1.0.3')\n"
        "tips = {}\n"
        "hot:SetTipCallback(function(text, retry) tips[#tips + 1] = text; again = retry end)\n");
    EXPECT_EQ(eval<std::string>("hot.TextTip"), Hotupdate::TIP_CHECKING);
    lua().doString("hot:LoadAsset()");
    EXPECT_EQ(eval<std::string>("hot.TextTip"), Hotupdate::TIP_DOWNLOADING);
    ASSERT_TRUE(runUntil([&] { return eval<int>("#tips") == 1; })) << console.str();
    EXPECT_EQ(eval<std::string>("tips[1]"), Hotupdate::TIP_DOWNLOAD_FAILED);
    EXPECT_FALSE(eval<bool>("hot.Done"));
    // Lifts the 503 before the retry. The count of 2 at the end, one failed attempt and one retry,
    // needs the request log to survive this call.
    server->controls().clearAll();
    lua().doString("again()");
    ASSERT_TRUE(runUntil([&] { return eval<bool>("hot.Done"); })) << console.str();
    EXPECT_EQ(eval<double>("hot.Progress"), 1.0);
    EXPECT_EQ(eval<std::string>("Hotupdate.GetLocalVersion('base/extra/'):ToString()"), "1.0.3");
    EXPECT_EQ(readFile(packPath() + "base/extra/version.txt"), "1.0.3");
    EXPECT_EQ(requests("/content/Android/base/extra/asset_pack1.0.3.bytes"), 2);
}

TEST_F(HotupdateTest, APackAtTheWantedVersionIsDoneAtOnceAndAnyDifferenceFetches) {
    startGame();
    // The second argument is deliberately not the installed version: LoadAsset() is still done at
    // once, because what counts is that the local version 1.0.2 equals the wanted one.
    auto same = std::make_shared<Hotupdate>("base/game/", "0.0.1", "1.0.2");
    same->LoadAsset();
    EXPECT_TRUE(same->Done);
    EXPECT_EQ(same->Progress, 1);
    EXPECT_EQ(same->localVersion()->ToString(), "1.0.2");

    // A lower wanted version is fetched too; it is not served here, so the tip comes up.
    auto lower = std::make_shared<Hotupdate>("base/game/", "1.0.2", "1.0.1");
    std::vector<std::string> tips;
    lower->SetTipCallback(
        [&](const std::string &text, Hotupdate::Action) { tips.push_back(text); });
    lower->LoadAsset();
    ASSERT_TRUE(runUntil([&] { return !tips.empty(); }));
    EXPECT_EQ(tips, std::vector<std::string>{Hotupdate::TIP_DOWNLOAD_FAILED});
    EXPECT_EQ(requests("/content/Android/base/game/asset_pack1.0.1.bytes"), 1);
}

TEST_F(HotupdateTest, TheLocalVersionIsReadOnceAndFollowsOnlyTheUnpack) {
    startGame();
    auto first = Hotupdate::GetLocalVersion("base/extra/");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ToString(), "1.0.2");
    writeFile(packPath() + "base/extra/version.txt", "9.9.9");
    // Compares the pointers, so it must be the same cached object and not just an equal version.
    EXPECT_EQ(Hotupdate::GetLocalVersion("base/extra/"), first) << "cached by full path";
    EXPECT_EQ(Hotupdate::GetLocalVersion("base/none/"), nullptr);
    // The literal is split after \xBF because a hex escape takes all the hex digits that follow,
    // and would swallow the 1 of 1.0.7.
    writeFile(packPath() + "base/none/version.txt", "\xEF\xBB\xBF"
                                                    "1.0.7");
    ASSERT_TRUE(Hotupdate::GetLocalVersion("base/none/"));
    EXPECT_EQ(Hotupdate::GetLocalVersion("base/none/")->ToString(), "1.0.7")
        << "a missing file was not cached, and a byte-order mark is accepted";
}

TEST_F(HotupdateTest, ArchiveLocationsFollowThePointerWidthOnlyOnTheServer) {
    startGame();
    Hotupdate hot("base/extra/", "1.0.0", "1.0.3");
    Version v("1.0.3");
    EXPECT_EQ(hot.serverLocation(v),
              server->packUrl() + "/Android/base/extra/asset_pack1.0.3.bytes");
    // The flag is read on each call, so the same object switches from Android to Android32 without
    // being rebuilt.
    app->isAndroid64bit = false;
    EXPECT_EQ(hot.serverLocation(v),
              server->packUrl() + "/Android32/base/extra/asset_pack1.0.3.bytes");
    EXPECT_EQ(hot.builtinLocation(v),
              engine::Downloader::builtinUrl("Android/base/extra/asset_pack1.0.3.bytes"));

    auto narrow = std::make_shared<Hotupdate>("base/extra/", "1.0.2", "1.0.3");
    narrow->LoadAsset();
    ASSERT_TRUE(runUntil([&] { return narrow->Done; })) << console.str();
    EXPECT_EQ(requests("/content/Android32/base/extra/asset_pack1.0.3.bytes"), 1);
    // The closing slash keeps the Android32 request out of this count.
    EXPECT_EQ(requests("/content/Android/"), 0);
}

TEST_F(HotupdateTest, ABrokenArchiveDeletesThePackAndQuitsAfterOk) {
    startGame();
    // An entry that climbs out of the pack directory (written by hand: the packer refuses such
    // a name): the unpack refuses it.
    writeFile(content / "server/Android/base/extra/asset_pack1.0.9.bytes",
              contiguous({{"../outside", "x"}}));
    auto hot = std::make_shared<Hotupdate>("base/extra/", "1.0.2", "1.0.9");
    std::vector<std::string> tips;
    Hotupdate::Action ok;
    hot->SetTipCallback([&](const std::string &text, Hotupdate::Action retry) {
        tips.push_back(text);
        ok = std::move(retry);
    });
    hot->LoadAsset();
    ASSERT_TRUE(runUntil([&] { return !tips.empty(); })) << console.str();
    EXPECT_EQ(tips, std::vector<std::string>{Hotupdate::TIP_BROKEN_PACK});
    EXPECT_FALSE(hot->Done);
    // The refused unpack leaves the old version file alone; the pack is deleted only by ok()
    // below.
    EXPECT_EQ(readFile(packPath() + "base/extra/version.txt"), "1.0.2");
    EXPECT_FALSE(fs::exists(packPath() + "asset_pack.bytes"));
    EXPECT_FALSE(fs::exists(packPath() + "../outside"));
    EXPECT_FALSE(loop->quitRequested()) << "nothing happens before OK";
    // Takes effect within the call: both checks after it run without pumping the loop.
    ok();
    EXPECT_FALSE(fs::exists(packPath() + "base/extra"));
    EXPECT_TRUE(loop->quitRequested());
}

TEST_F(HotupdateTest, ADownloadErrorWithoutTipHandlerQuits) {
    startGame();
    // 1.0.8 is not served, so the download fails, and without a callback there is no one to offer
    // a retry to.
    auto hot = std::make_shared<Hotupdate>("base/extra/", "1.0.2", "1.0.8");
    hot->LoadAsset();
    ASSERT_TRUE(runUntil([&] { return loop->quitRequested(); }));
    EXPECT_FALSE(hot->Done);
}

} // namespace
} // namespace velmor::test
