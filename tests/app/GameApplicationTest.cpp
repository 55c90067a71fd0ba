/*
 * Exercises the application object inside a stepped frame loop, with a fake activity in place of
 * the Android host and a small Lua state in place of the game's scripts. A test usually stores its
 * settings first, then calls createApp(), acts on `app`, and steps the loop wherever the effect
 * belongs to a frame. Results are read back from the engine objects, the settings file, the
 * activity's record of calls and two Lua globals. Some of the state touched is static and outlives
 * a test, so tests set or reset it around their own use.
 */
#include "app/FakeActivity.h"
#include "app/PlatformAndroid.h"
#include "engine/AudioClip.h"
#include "engine/BundleAssetCodec.h"
#include "engine/BundleWriter.h"
#include "log/CrashReport.h"
#include "lua/ShellFixture.h"
#include "net/client/NetManager.h"
#include "net/loom/VelmorLoom.h"
#include "res/ResourcesManager.h"
#include "social/RSAHelper.h"
#include "social/SDKCallBack.h"
#include "social/WXData.h"

using namespace velmor;
using velmor::test::FakeActivity;
using velmor::test::ShellFixture;

namespace {

class GameApplicationTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Made after the base fixture and dropped before it in TearDown, so the two are taken down
        // in reverse order.
        scripts = std::make_unique<bind::LuaState>();
    }
    void TearDown() override {
        scripts.reset();
        ShellFixture::TearDown();
    }

    // Opens a second settings object on the same file, so the answer comes from what was really
    // saved and not from values held in memory by `settings`. An absent key gives nullopt, which
    // keeps it apart from a stored 0.
    std::optional<int> storedOnDisk(const char *key) {
        engine::StoredSettings fresh((root / "settings.json").string());
        if (!fresh.hasKey(key))
            return std::nullopt;
        return fresh.getInt(key);
    }
    // Meant to run before createApp(), so that the application finds these levels already stored.
    // The save also creates settings.json, which some tests then delete to detect a later write.
    void storeLevels(int musicLevel, int soundLevel) {
        settings->setInt("music", musicLevel);
        settings->setInt("sound", soundLevel);
        settings->save();
    }
    // A bridge with a fake activity, started; made after the boot scene's own bridge, it is the
    // one the application reaches.
    std::shared_ptr<FakeActivity> bridge() {
        auto activity = std::make_shared<FakeActivity>();
        loop->scene().createGameObject("PlatformAndroid").addComponent<PlatformAndroid>(activity);
        // The step starts the component. Until then the bridge leaves its activity unused and
        // answers with defaults.
        loop->step();
        return activity;
    }
    // A script function counting its calls into the global `calls`, arguments into `args`.
    bind::LuaFunction recorder() {
        // Each use sets `calls` and `args` back to empty, so a second recorder in one test wipes
        // the counts of the first. Arguments are walked by select('#') and turned into text one by
        // one, because a nil has to survive: rec(10, nil) is stored as "10,nil", while
        // table.concat on the raw values would fail.
        scripts->doString("calls = 0; args = {}; function rec(...) calls = calls + 1; "
                          "args[calls] = table.concat({ tostringAll(...) }, ',') end; "
                          "function tostringAll(...) local t = {} for i = 1, select('#', ...) "
                          "do t[i] = tostring((select(i, ...))) end return unpack(t) end");
        return scripts->getFunction("rec");
    }
    // Gives -1 when `calls` is not there, that is, when no recorder was made in this test.
    int calls() { return static_cast<int>(scripts->getTable("_G").get<int>("calls").value_or(-1)); }
    std::string args(int call) {
        lua_State *L = scripts->get();
        lua_getglobal(L, "args");
        lua_rawgeti(L, -1, call);
        // Copied before the pop, since the characters belong to the Lua string. The pop removes
        // two values, the table and its element; a call that never happened yields an empty text.
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 2);
        return out;
    }

    std::unique_ptr<bind::LuaState> scripts;
};

TEST_F(GameApplicationTest, CreationAppliesSettingsAndStoresDefaultLevels) {
    // Both statics are moved away from the values expected at the end, so 10 and false can only
    // come from creating the application.
    client::NetManager::setTIMEOUT_TIME(99);
    client::NetManager::setDebug_print(true);
    createApp();
    EXPECT_EQ(GameApplication::Instance, app);
    EXPECT_TRUE(app->buildApp);
    EXPECT_FALSE(app->accountTest);
    const engine::EngineSettings &e = loop->settings();
    EXPECT_EQ(e.sleepTimeout, engine::EngineSettings::NEVER_SLEEP);
    EXPECT_EQ(e.targetFrameRate, 60);
    EXPECT_TRUE(e.runInBackground);
    EXPECT_TRUE(e.fullScreen);
    EXPECT_FALSE(e.developerConsoleVisible);
    EXPECT_FALSE(e.multiTouchEnabled);
    // Nothing was stored, so both levels start at 50, and a level maps to a volume by a hundredth:
    // 50 gives 0.5. The defaults must also reach the disk, as checked below.
    EXPECT_EQ(app->MusicValue(), 50);
    EXPECT_EQ(app->SoundValue(), 50);
    EXPECT_FLOAT_EQ(music->volume(), 0.5f);
    EXPECT_FLOAT_EQ(stage->soundVolume(), 0.5f);
    EXPECT_EQ(storedOnDisk("music"), 50);
    EXPECT_EQ(storedOnDisk("sound"), 50);
    EXPECT_EQ(client::NetManager::TIMEOUT_TIME(), 10);
    EXPECT_FALSE(client::NetManager::debug_print());
    EXPECT_FALSE(loom::VelmorLoom::isDestroyed());
}

TEST_F(GameApplicationTest, ApplyingStoredLevelsRewritesNothing) {
    storeLevels(30, 40);
    // `settings` still holds 30 and 40 in memory, so the application can read them without the
    // file. Deleting it turns any save during creation into a file that reappears.
    std::filesystem::remove(root / "settings.json");
    createApp();
    EXPECT_EQ(app->MusicValue(), 30);
    EXPECT_EQ(app->SoundValue(), 40);
    EXPECT_FALSE(std::filesystem::exists(root / "settings.json"));
}

TEST_F(GameApplicationTest, StoredLevelsOfZeroChangeNothing) {
    storeLevels(0, 0);
    // A volume of 0.9 beforehand makes the stage's move to 0.0 visible. The two levels differ at
    // zero: the stage ends silent, while the music source still reads full volume although
    // MusicValue() is 0.
    stage->setSoundVolume(0.9f);
    loop->scene().createGameObject("pre");
    createApp();
    EXPECT_EQ(app->MusicValue(), 0);
    EXPECT_FLOAT_EQ(music->volume(), 1.0f);
    EXPECT_FLOAT_EQ(stage->soundVolume(), 0.0f);
}

TEST_F(GameApplicationTest, ALevelIsWrittenOnlyWhenItChanges) {
    storeLevels(30, 40);
    createApp();
    // With the file gone, setting 30 and 40 again must leave it absent. The first real change, 30
    // to 70, brings it back and moves the volume to 0.7.
    std::filesystem::remove(root / "settings.json");
    app->setMusicValue(30);
    app->setSoundValue(40);
    EXPECT_FALSE(std::filesystem::exists(root / "settings.json"));
    app->setMusicValue(70);
    EXPECT_EQ(storedOnDisk("music"), 70);
    EXPECT_FLOAT_EQ(music->volume(), 0.7f);
    app->setSoundValue(20);
    EXPECT_EQ(storedOnDisk("sound"), 20);
    EXPECT_FLOAT_EQ(stage->soundVolume(), 0.2f);
}

TEST_F(GameApplicationTest, TheMusicStepFollowsTheLevelAndTheHold) {
    // Level 4 is the highest that keeps music silent and 5 the lowest that plays it. Levels and
    // the hold act on playback in the frame step, hence a step after each change.
    storeLevels(4, 50);
    createApp();
    music->setClip(engine::AudioClip::create("tune", 800, 1, 8000));
    loop->step();
    EXPECT_FALSE(music->isPlaying()) << "level 4 keeps the music stopped";
    app->setMusicValue(5);
    loop->step();
    EXPECT_TRUE(music->isPlaying());
    // The hold pauses and a low level stops. The two end in different states, and clearing the
    // hold is enough to make the music play again at the next step.
    app->StopMusic = 1;
    loop->step();
    EXPECT_EQ(music->state(), engine::AudioSource::State::Paused);
    app->StopMusic = 0;
    loop->step();
    EXPECT_TRUE(music->isPlaying());
    app->setMusicValue(4);
    loop->step();
    EXPECT_EQ(music->state(), engine::AudioSource::State::Stopped);
}

// Makes real engine audio clips from any entry (the payload's length as the sample count).
class ClipCodec : public engine::BundleAssetCodec {
public:
    // The payload's content is not looked at; only its size matters, so the 16-byte entry written
    // below becomes a clip of 16 samples.
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes, bool,
                                 std::string &) override {
        return engine::AudioClip::create(name, static_cast<int>(bytes.size()), 1, 8000);
    }
    // Nothing to release by hand, because the shared_ptr returned by create owns the clip.
    void destroy(void *) override {}
};

// Writes a text as a two-byte length, high byte first, followed by its bytes: "beep" becomes 0, 4,
// b, e, e, p. A text over 65535 bytes would have its length cut, so keep entries short.
void putText(std::vector<uint8_t> &out, const std::string &s) {
    out.push_back(static_cast<uint8_t>(s.size() >> 8));
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

TEST_F(GameApplicationTest, SoundsPlayOnlyFromLevelFiveAndMusicTakesTheClip) {
    // The codec is installed for the whole process, which is why the test takes it out again at
    // its end.
    engine::BundleAssetCodec::install(engine::BundleAssetKind::AudioClip,
                                      std::make_shared<ClipCodec>());
    namespace fs = std::filesystem;
    fs::path pack = ResourcesManager::PACK_PATH();
    fs::create_directories(pack / "appsounds");
    engine::BundleWriter writer;
    // The explicit length of 16 is needed because of the embedded zeros; built from the literal
    // alone, the string would end after "RIFF".
    std::string wav("RIFF\0\0\0\0WAVEdata", 16);
    writer.add("beep", engine::BundleAssetKind::AudioClip, {wav.begin(), wav.end()});
    writer.writeTo((pack / "appsounds/sounds.bundle").string());
    std::vector<uint8_t> index = {0, 0, 0, 1};
    // The three texts tie the parts together: the entry's name inside the bundle, the path the
    // application asks for, and the bundle's place below the pack folder. They must match the
    // names given to the writer and to PlaySound.
    putText(index, "beep");
    putText(index, "Sounds/beep.wav");
    putText(index, "appsounds/sounds.bundle");
    std::ofstream(pack / "appsounds/asset_config.bytes", std::ios::binary)
        .write(reinterpret_cast<const char *>(index.data()),
               static_cast<std::streamsize>(index.size()));
    // The temporary stream above is closed at the end of its statement, so the index is completely
    // on disk before it is read.
    ResourcesManager::ReadAssetConfig("appsounds");

    storeLevels(50, 4);
    createApp();
    // In place of the boot scene's stage sound source.
    std::vector<std::string> played;
    // Each sound is noted as name, "@" and the first four characters of its volume. Level 5 gives
    // 0.05, printed as "0.050000" and kept as "0.05".
    stage->setOneShotPlayer([&played](const engine::AudioClipPtr &clip, float volume) {
        played.push_back(clip->name() + "@" + std::to_string(volume).substr(0, 4));
    });
    app->PlaySound("Sounds/beep.wav");
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(ResourcesManager::isLoaded("Sounds/beep.wav")) << "level 4 loads nothing";
    app->setSoundValue(5);
    app->PlaySound("sfx", "Sounds/beep.wav");
    EXPECT_EQ(played, std::vector<std::string>{"beep@0.05"});
    app->PlayMuisc("Sounds/beep.wav");
    ASSERT_NE(music->clip(), nullptr);
    EXPECT_EQ(music->clip()->name(), "beep");
    EXPECT_FALSE(music->isPlaying()) << "playback is left to the music step";
    loop->step();
    EXPECT_TRUE(music->isPlaying());
    // The voice plays at full volume even though the sound level is 5 here.
    app->PlayVoice(music->clip());
    ASSERT_EQ(voice->oneShots().size(), 1u);
    EXPECT_FLOAT_EQ(voice->oneShots()[0].volume, 1.0f);
    // Loaded assets are dropped while the codec is still installed, and only then is the codec
    // removed.
    ResourcesManager::DestroyAll();
    engine::BundleAssetCodec::install(engine::BundleAssetKind::AudioClip, nullptr);
}

TEST_F(GameApplicationTest, SharingAndSignInNeedPackagedMode) {
    createApp();
    auto activity = bridge();
    // The bridge is already started, so an empty call record is due to the mode and not to a
    // missing host. The script callbacks are not even kept, and the battery falls back to 100.
    app->buildApp = false;
    app->ShareLink(1, "{}", recorder());
    app->WXLogin(recorder());
    EXPECT_TRUE(activity->calls.empty());
    EXPECT_FALSE(app->shareCallback().isAlive());
    EXPECT_FALSE(app->signInCallback().isAlive());
    EXPECT_EQ(app->GetBatteryLevel(), 100);
    EXPECT_TRUE(activity->calls.empty()) << "the battery is not asked off packaged mode";
}

TEST_F(GameApplicationTest, TheShareCallbackRunsOnceWithOne) {
    createApp();
    auto activity = bridge();
    app->ShareLink(4, "{\"x\":1}", recorder());
    ASSERT_EQ(activity->calls.size(), 1u);
    EXPECT_EQ(activity->calls[0].method, "__shareLink");
    // The first result runs the callback with 1 and releases it; the second finds nothing to run,
    // so the count stays at 1.
    app->_OnSharecallback();
    app->_OnSharecallback();
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(args(1), "1");
    EXPECT_FALSE(app->shareCallback().isAlive());
}

TEST_F(GameApplicationTest, SignInResultsTenThenZeroCallTwiceThenRelease) {
    createApp();
    auto activity = bridge();
    app->WXLogin(recorder());
    ASSERT_EQ(activity->calls.size(), 1u);
    EXPECT_EQ(activity->calls[0].method, "__auth");
    // A result of 10 leaves the callback registered for another result, whereas 0 runs it and lets
    // it go. A missing text reaches the script as nil.
    app->__OnWXCallBack(10, std::nullopt);
    EXPECT_TRUE(app->signInCallback().isAlive());
    app->__OnWXCallBack(0, std::string("{\"nickname\":\"n\"}"));
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(args(1), "10,nil");
    EXPECT_EQ(args(2), "0,{\"nickname\":\"n\"}");
    EXPECT_FALSE(app->signInCallback().isAlive());
    // Arrives after the release and is dropped, so the count remains 2.
    app->__OnWXCallBack(1, std::nullopt);
    EXPECT_EQ(calls(), 2);
}

TEST_F(GameApplicationTest, TheWeChatReceiverReachesTheHandlersOnceStarted) {
    createApp();
    auto &receiver = loop->scene().createGameObject("SDKCallBack").addComponent<SDKCallBack>();
    // The receiver needs this step to start before its calls reach the application.
    loop->step();
    app->WXLogin(recorder());
    // No share callback was registered, so this runs nothing and the single counted call comes
    // from the sign-in result.
    receiver.ShareCallback();
    receiver.AuthCallback(1, std::nullopt);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(args(1), "1,nil");
}

TEST_F(GameApplicationTest, BatteryLevelIsRoundedDownAndBridgeCallsPassThrough) {
    createApp();
    auto activity = bridge();
    // The bridge hands over the fraction and the application drops it: 57.9 becomes 57.
    activity->results["__getBattery"] = 57.9f;
    activity->results["__getRoomID"] = std::string("r1");
    EXPECT_EQ(app->GetBatteryLevel(), 57);
    EXPECT_EQ(app->GetRoomID(), "r1");
    // Copying still goes to the host outside packaged mode, unlike sharing, sign-in and the
    // battery.
    app->buildApp = false;
    app->CopyToClipboard("text");
    EXPECT_EQ(activity->calls.back().method, "__copyTextToClipboard");
}

TEST_F(GameApplicationTest, SetAppInfoDecryptsAndNeverLogsTheSecrets) {
    // Both keys are needed: the test encrypts with the public one and SetAppInfo has to decrypt
    // with the matching private one.
    RSAHelper::setPublicKey(
        velmor::test::ShellFixture::readText("tests/social/data/rsa4096-public-spki.b64"));
    RSAHelper::setPrivateKey(
        velmor::test::ShellFixture::readText("tests/social/data/rsa4096-private-pkcs8.b64"));
    createApp();
    auto activity = bridge();
    // WXData is static, so it is cleared here to make sure the URL holds values from this call,
    // and again at the end so that they do not reach later tests.
    WXData::Reset();
    app->SetAppInfo(RSAHelper::Encrypt(R"({"appid":"wx-app-7","appSecret":"top-s3cret"})"));
    std::string url = WXData::GetApplyTokenURL("c");
    EXPECT_NE(url.find("appid=wx-app-7"), std::string::npos);
    EXPECT_NE(url.find("secret=top-s3cret"), std::string::npos);
    ASSERT_FALSE(activity->calls.empty());
    EXPECT_EQ(activity->calls.back().method, "__setapk");
    EXPECT_EQ(activity->calls.back().args,
              std::vector<engine::BridgeValue>{std::string("wx-app-7")});

    activity->calls.clear();
    // An appid that is not a text is passed to the host as an empty value; the call itself is
    // still made.
    app->SetAppInfo(RSAHelper::Encrypt(R"({"appid":5})"));
    EXPECT_EQ(activity->calls.back().args, std::vector<engine::BridgeValue>{std::monostate{}});

    activity->calls.clear();
    // The first text decrypts but is a JSON array and not an object; the second does not decrypt.
    // The record was cleared before, so it being empty afterwards shows that neither reached the
    // host.
    EXPECT_THROW(app->SetAppInfo(RSAHelper::Encrypt("[1,2]")), std::runtime_error);
    EXPECT_THROW(app->SetAppInfo("not cipher text"), std::exception);
    EXPECT_TRUE(activity->calls.empty());
    EXPECT_FALSE(logged("wx-app-7"));
    EXPECT_FALSE(logged("top-s3cret"));
    WXData::Reset();
}

TEST_F(GameApplicationTest, CrashReportCallsAndBaiduMapDoNothing) {
    // The crash record is static, so it is emptied first; whatever it held afterwards would come
    // from the calls below.
    CrashReport::reset();
    createApp();
    app->InitBugly("a", "i");
    app->SetBuglyUserID("user-1");
    app->AddBuglyUserValue("k", "v");
    app->InitBaiduMap("id");
    EXPECT_FALSE(CrashReport::isInitialized());
    EXPECT_EQ(CrashReport::userId(), "");
    EXPECT_TRUE(CrashReport::sceneData().empty());
}

TEST_F(GameApplicationTest, PauseWithoutAHostIsIgnoredAndQuitShutsTheNetworkDown) {
    createApp();
    loop->step();
    // No fake bridge is made here, so pausing and resuming has to pass without a host to tell.
    loop->setPaused(true);
    loop->setPaused(false);
    loop->requestQuit();
    // The quit is only requested above and is carried out by this step. The flag is static, and
    // the creation test expects it to be false once an application exists.
    loop->step();
    EXPECT_TRUE(loom::VelmorLoom::isDestroyed());
}

} // namespace
