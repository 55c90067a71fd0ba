// Mistakes a script author makes, each run from its own fixture under tests/faults/scripts/:
// the shell must neither crash nor hide the mistake, and must tell the author what went wrong
// in words they can act on. Run under AddressSanitizer, a use after free or a C stack overflow
// fails the test even where the outcome looks right.

#include "ProcessFootprint.h"
#include "lua/ShellFixture.h"

#include "bind/CallWatch.h"
#include "engine/Paths.h"
#include "log/CrashReport.h"
#include "log/ExceptionReporter.h"
#include "lua/UIToolkitHost.h"
#include "ui/UIToolkit.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace velmor::faults {
namespace {

using engine::LogType;
namespace fs = std::filesystem;

// A test process that runs a few scripts stays well inside this.
constexpr long MEMORY_BOUND_KB = 512 * 1024;

// Runs one faulty script per test: start() installs and launches it, frames() advances the loop,
// and the helpers below search the captured log. Results the script keeps in its globals are read
// with eval.
class ScriptAuthorFaultTest : public test::ShellFixture {
protected:
    void TearDown() override {
        // The peak is that of the whole process since it started, as nothing here resets it, so
        // tests run earlier in the same process count towards it as well.
        EXPECT_LT(ProcessFootprint::peakKb(), MEMORY_BOUND_KB);
        ShellFixture::TearDown();
    }

    // The fixture's Main.lua becomes the script folder's; the application starts the scripts.
    void start(const std::string &fixture) {
        writeScript("Main.lua", readText("tests/faults/scripts/" + fixture + "/Main.lua"));
        // A test that has to prepare the application before its scripts run calls createApp()
        // first; that instance is then kept.
        if (!app)
            createApp();
        app->StartGame();
    }
    // One step of the loop is one frame, so the per-frame counts in the tests can be compared with
    // the number passed here.
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            loop->step();
    }
    // The script errors mentioning `part` (the host's own notes on missing optional handlers,
    // "Lua function ... not exists", are not script errors).
    std::vector<std::string> errors(const std::string &part) const {
        std::vector<std::string> out;
        // Errors and exceptions are both taken, in the order they were logged, so back() is the
        // latest one.
        for (const auto &[type, text] : log)
            if ((type == LogType::Error || type == LogType::Exception) &&
                text.find(part) != std::string::npos && text.rfind("Lua function ", 0) != 0)
                out.push_back(text);
        return out;
    }
    // Unlike errors(), this looks at one log type and leaves nothing out. The comparison adds 1
    // for each matching line.
    int count(LogType type, const std::string &part) const {
        int n = 0;
        for (const auto &[t, text] : log)
            n += t == type && text.find(part) != std::string::npos;
        return n;
    }
    int hosts() const {
        int n = 0;
        // A destroyed component can still be in the list, so it is passed over; what remains is
        // the number of live script hosts.
        for (const auto &c : appObject->components())
            n += dynamic_cast<ZebLuaClient *>(c.get()) != nullptr && !c->isDestroyed();
        return n;
    }
    // A named predicate lets EXPECT_PRED2 print both the text and the part that was not found in
    // it.
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(ScriptAuthorFaultTest, DestroyedSourcesAreKnownAndTheirCallsDoNothing) {
    start("destroyed-sources");
    // More than one frame is needed to tell a warning given once from one repeated every frame,
    // while the failed reads do repeat: 2 sources * 6 frames = 12 errors.
    constexpr int FRAMES = 6;
    frames(FRAMES);
    EXPECT_EQ(count(LogType::Warning, "the music source was destroyed"), 1);
    EXPECT_EQ(count(LogType::Warning, "the voice source was destroyed"), 1);
    ASSERT_EQ(eval<int>("#readErrors"), 2 * FRAMES) << "each read is a script error";
    EXPECT_PRED2(has, eval<std::string>("readErrors[1]"),
                 "musicSource: the Engine.AudioSource was destroyed");
    EXPECT_PRED2(has, eval<std::string>("readErrors[2]"),
                 "voiceSource: the Engine.AudioSource was destroyed");
    // The getter gives null for a destroyed source, and the separate flag tells a lost source from
    // one that was never set.
    EXPECT_EQ(app->musicSource(), nullptr);
    EXPECT_TRUE(app->musicSourceLost());

    // A fresh source set from C++ is the application's again: the scripts' level reaches it.
    auto &fresh = appObject->addComponent<engine::AudioSource>();
    app->setMusicSource(&fresh);
    frames(1);
    // The expected level is 40 plus the frames run so far, in hundredths: after 6 frames and this
    // one, 47 / 100 = 0.47.
    EXPECT_FLOAT_EQ(fresh.volume(), (40 + FRAMES + 1) / 100.0f);
    EXPECT_EQ(eval<int>("#readErrors"), 2 * FRAMES + 1) << "only the voice source is still gone";
    // The type name is 18 characters long, so the cut drops whatever tostring puts after it.
    EXPECT_EQ(eval<std::string>("tostring(GameApplication.Instance.musicSource):sub(1, 18)"),
              "Engine.AudioSource");
}

TEST_F(ScriptAuthorFaultTest, RecursionThroughANativeCallbackIsAStackOverflowScriptError) {
    start("native-recursion");
    // The errors are read straight after start(), without a frame in between, so the overflow must
    // already be reported by then.
    std::vector<std::string> overflow = errors("stack overflow");
    ASSERT_EQ(overflow.size(), 1u) << "reported once, where it happened";
    EXPECT_PRED2(has, overflow[0], "Main.lua:6: stack overflow");
    EXPECT_PRED2(has, overflow[0], "stack traceback:");
    EXPECT_PRED2(has, overflow[0], "in function 'LocalAddress'");
    // This text would mean that the handler which adds the traceback had itself failed, for
    // example for lack of stack.
    EXPECT_TRUE(errors("error in error handling").empty());
    int depth = eval<int>("depth");
    // A depth within 2 of MAX_DEPTH shows that the call watch ended the recursion, not some other,
    // much earlier or later limit.
    EXPECT_GE(depth, bind::CallWatch::MAX_DEPTH - 2);
    EXPECT_LE(depth, bind::CallWatch::MAX_DEPTH + 2);
    EXPECT_TRUE(eval<bool>("afterMain")) << "Main went on after the callback chain unwound";
    frames(3);
    // A second run would stop too early or not at all if the first had left the depth count wrong
    // after unwinding.
    lua().doString("again()");
    EXPECT_EQ(errors("stack overflow").size(), 2u) << "the bound holds the second time too";
    EXPECT_PRED2(has, errors("stack overflow")[1], "Main.lua:6: stack overflow");
}

TEST_F(ScriptAuthorFaultTest, TwoRestartsInOneFrameStartOneFreshState) {
    // The fixture asks twice in the first frame of its first run only (a stored flag says so).
    start("restart-twice");
    // The restart is spread over several frames; ten leave time for a wrongly started second state
    // to show itself.
    frames(10);
    EXPECT_EQ(count(LogType::Log, "Main ran"), 2) << "the first run and one fresh run";
    EXPECT_EQ(count(LogType::Log, "OnApplicationQuit ran"), 1);
    EXPECT_EQ(count(LogType::Warning, "RestartGame ignored, a restart is under way"), 1);
    EXPECT_EQ(hosts(), 1);
    loop->requestQuit();
    loop->step();
    // One quit came from the restart and one from this step. Another live state would bring the
    // count to 3.
    EXPECT_EQ(count(LogType::Log, "OnApplicationQuit ran"), 2) << "one state quits, once";
}

TEST_F(ScriptAuthorFaultTest, RestartFromTheQuitHandlerIsIgnored) {
    start("restart-in-quit");
    // The restart runs the old state's quit handler, which asks for a restart again; that inner
    // request is the one refused.
    app->RestartGame();
    frames(10);
    EXPECT_EQ(count(LogType::Log, "Main ran"), 2);
    EXPECT_EQ(count(LogType::Log, "OnApplicationQuit ran"), 1);
    EXPECT_EQ(count(LogType::Warning, "RestartGame ignored, a restart is under way"), 1);
    EXPECT_EQ(hosts(), 1);
    loop->requestQuit();
    loop->step();
    // The extra frames after the quit would give a wrongly accepted restart time to run Main a
    // third time.
    frames(3);
    EXPECT_EQ(count(LogType::Log, "OnApplicationQuit ran"), 2);
    EXPECT_EQ(count(LogType::Warning, "RestartGame ignored, the application is quitting"), 1);
    EXPECT_EQ(count(LogType::Log, "Main ran"), 2) << "no state starts after the quit";
}

TEST_F(ScriptAuthorFaultTest, ErrorsOnADestroyedObjectSayItWasDestroyed) {
    start("destroyed-method");
    frames(3);
    struct Case {
        const char *variable;
        const char *message;
    };
    // Each row pairs the script global that holds a caught error with a part its text must
    // contain.
    const Case cases[] = {
        {"playError", "bad argument #1 to 'Play' (the Engine.AudioSource was destroyed)"},
        {"shotError", "invalid arguments to method: Engine.AudioSource.PlayOneShot (the "
                      "Engine.AudioSource was destroyed)"},
        // A variable keeps the error text the script interface fixes for it.
        {"volumeError", "attempt to index volume on a nil value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_PRED2(has, eval<std::string>(c.variable), c.message);
    }
}

TEST_F(ScriptAuthorFaultTest, ATableAsUpdateBeatIsReportedOnceNamingIt) {
    start("uncallable-beat");
    frames(10);
    EXPECT_EQ(errors("UpdateBeat").size(), 1u);
    // Together with the line before, this shows that the single report about UpdateBeat is the one
    // with this wording.
    EXPECT_EQ(errors("Lua table UpdateBeat cannot be called (no __call)").size(), 1u);
    // The plain Lua text would appear if the table were called without being checked first.
    EXPECT_TRUE(errors("attempt to call").empty());
    EXPECT_EQ(eval<int>("frames"), 10) << "the other frame functions go on";
}

TEST_F(ScriptAuthorFaultTest, ErrorValuesThatAreNotTextCarryTheirTextAndATraceback) {
    start("error-value");
    frames(5);
    struct Case {
        const char *text;
        const char *line;
    };
    // Two rows share the same text, so the line number is what tells their reports apart.
    const Case cases[] = {
        {"(error object is a table value)", "Main.lua:7"},
        {"a named error value", "Main.lua:8"},
        {"(error object is a table value)", "Main.lua:9"},
        {"(error object is a nil value)", "Main.lua:10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        bool found = false;
        // The text, the traceback and the line must all be in the same report; parts spread over
        // several reports do not count.
        for (const auto &e : errors(c.text))
            found |= has(e, "stack traceback:") && has(e, c.line);
        EXPECT_TRUE(found) << ::testing::PrintToString(errors(""));
    }
    EXPECT_EQ(errors("").size(), 4u) << ::testing::PrintToString(errors(""));
    EXPECT_TRUE(errors("error in error handling").empty());
}

TEST_F(ScriptAuthorFaultTest, AnErrorInMainCarriesItsMessageAndATraceback) {
    start("main-error");
    std::vector<std::string> found = errors("attempt to index local 'cards'");
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(errors(""));
    EXPECT_PRED2(has, found[0], "Main.lua:3:");
    EXPECT_PRED2(has, found[0], "stack traceback:");
    EXPECT_PRED2(has, found[0], "Main.lua:7: in function 'openTable'");
    EXPECT_PRED2(has, found[0], "Main.lua:11: in function");
    EXPECT_TRUE(eval<bool>("afterOpen == nil")) << "Main stopped at the error";
}

TEST_F(ScriptAuthorFaultTest, RecursionInAClickHandlerIsAStackOverflowNotAnErrorInTheHandler) {
    ui::UIToolkit toolkit;
    // The scope makes this toolkit the one the scripts' host uses. It is declared after the
    // toolkit and so is destroyed before it.
    UIToolkitHost::Scope scope(toolkit);
    createApp();
    // The flag has to be set before the scripts start, so the application is created here and
    // start() reuses it.
    app->buildApp = false;
    start("click-recursion");
    ASSERT_TRUE(errors("").empty()) << ::testing::PrintToString(errors(""));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        lua().doString("deepButton:FireClick()");
        std::vector<std::string> overflow = errors("stack overflow");
        // The log keeps the reports of earlier rounds, so round 2 expects two in all and back() is
        // the new one.
        ASSERT_EQ(overflow.size(), static_cast<std::size_t>(round));
        EXPECT_PRED2(has, overflow.back(), "Main.lua:2: stack overflow");
        EXPECT_PRED2(has, overflow.back(), "stack traceback:");
    }
    lua().doString("outerButton:FireClick()");
    std::vector<std::string> inner = errors("inner handler broke");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_PRED2(has, inner[0], "Main.lua:10:");
    EXPECT_PRED2(has, inner[0], "stack traceback:");
    EXPECT_TRUE(eval<bool>("outerDone")) << "the outer handler goes on after the inner one failed";
    EXPECT_TRUE(errors("error in error handling").empty());
    // The quit is run here because the toolkit and its scope are locals that are gone by the time
    // TearDown runs.
    loop->requestQuit();
    loop->step();
}

TEST_F(ScriptAuthorFaultTest, ASecondStackOverflowKeepsItsFileAndLine) {
    start("second-overflow");
    frames(4);
    std::vector<std::string> overflow = errors("stack overflow");
    ASSERT_EQ(overflow.size(), 3u);
    for (const auto &e : overflow) {
        // An overflow report carries a long traceback, so only its first 80 characters label a
        // failure.
        SCOPED_TRACE(e.substr(0, 80));
        EXPECT_PRED2(has, e, "Main.lua:2: stack overflow");
    }
}

TEST_F(ScriptAuthorFaultTest, UnExtendLuaStaysInsideTheScriptFolder) {
    writeScript("games/poker/rules.lua", "return {}");
    // This file really exists beside the script folder, so a name that escaped would find
    // something to act on.
    writeFile(root / "outside/escape.lua", "return {}");
    start("unextend-outside");
    std::string results = eval<std::string>("table.concat(results, '|')");
    // The dotted names each have an empty part, before, between or after the dots; the last one
    // brings a slash of its own.
    const char *refused[] = {".outside", "..outside", "games..poker", "games.", "/outside"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        std::string line = std::string(name) + "=" + (luaDir / "Main.lua").string() +
                           ":6: UnExtendLua: bundle '" + name +
                           "' does not name a folder inside the script folder";
        EXPECT_PRED2(has, results, line);
    }
    EXPECT_PRED2(has, results, "games.poker=ok");
    // The one inside reloads its module; nothing outside is touched.
    lua().doString(
        "package.loaded['games.poker.rules'] = 1; package.loaded['.outside.escape'] = 1");
    // Both entries were set to plain markers, so no module has to be loaded: the call must clear
    // the one under games.poker, and the other must keep its 1.
    lua().doString("GameApplication.Instance:UnExtendLua({ bundle = 'games.poker' })");
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.rules'] == nil"));
    EXPECT_TRUE(eval<bool>("package.loaded['.outside.escape'] == 1"));
}

// CrashReport keeps its state in statics shared by the whole process, so it is reset on both sides
// of each test; otherwise a user id or scene data would carry over.
class CrashReporterFaultTest : public ScriptAuthorFaultTest {
protected:
    void SetUp() override {
        ScriptAuthorFaultTest::SetUp();
        CrashReport::reset();
    }
    void TearDown() override {
        CrashReport::reset();
        ScriptAuthorFaultTest::TearDown();
    }
    std::vector<fs::path> reports() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a report folder that does not exist yet gives an empty list and no
        // exception.
        for (auto &e : fs::directory_iterator(root / CrashReport::REPORT_DIRECTORY, ec))
            out.push_back(e.path());
        return out;
    }
};

TEST_F(CrashReporterFaultTest, CallsReachTheAttachedReporterOnlyAfterInitAndTurnItsHandlerOn) {
    createApp();
    // The reporter is attached before the scripts start, because Main already makes its calls
    // during start().
    app->attachCrashReporter(std::make_unique<ExceptionReporter>());
    start("crash-reporter");
    EXPECT_TRUE(CrashReport::isInitialized());
    EXPECT_TRUE(app->crashReporter()->bInit);
    EXPECT_EQ(CrashReport::userId(), "player-42");
    auto data = CrashReport::sceneData();
    EXPECT_EQ(data, (std::map<std::string, std::string>{{"table", "blue"}}))
        << "the value given before init was dropped";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends a child forked from a process with threads before it runs.
    GTEST_SKIP() << "the uncaught exception is checked in a forked child, not under TSan";
#endif
    // In the fast style the child is forked at this point and goes on with the handler the script
    // has turned on, without running the test again from its beginning.
    GTEST_FLAG_SET(death_test_style, "fast");
    // An exception that leaves a thread's function ends the process through std::terminate. The
    // report is written to disk, which is how the parent can read it after the child's death.
    EXPECT_DEATH(std::thread([] { throw std::runtime_error("dealer fell over"); }).join(), "");
    auto found = reports();
    ASSERT_EQ(found.size(), 1u) << "InitBugly turned the handler for uncaught exceptions on";
    std::ifstream in(found[0]);
    auto report = nlohmann::json::parse(in);
    EXPECT_EQ(report["reason"], "uncaught exception: dealer fell over");
    EXPECT_EQ(report["userId"], "player-42");
    EXPECT_EQ(report["sceneData"]["table"], "blue");
}

TEST_F(CrashReporterFaultTest, WithoutAReporterTheCallsDoNothing) {
    // It is the same script as in the test above, but start() creates the application with no
    // reporter attached, so its calls must leave the shared state untouched.
    start("crash-reporter");
    EXPECT_FALSE(CrashReport::isInitialized());
    EXPECT_EQ(CrashReport::userId(), "");
    EXPECT_TRUE(CrashReport::sceneData().empty());
}

TEST_F(ScriptAuthorFaultTest, SamplingRateIsAConstantToScripts) {
    start("sampling-rate");
    EXPECT_EQ(eval<int>("before"), 8000);
    EXPECT_FALSE(eval<bool>("writeOk"));
    EXPECT_PRED2(has, eval<std::string>("writeError"),
                 "field or property SamplingRate is read only");
    EXPECT_EQ(eval<int>("after"), 8000);
    // rawget passes over metatables, so it would reveal a field stored in the Voice table itself;
    // the "or 0" turns a missing one into a number for eval.
    EXPECT_EQ(eval<int>("rawget(Voice, 'SamplingRate') or 0"), 0) << "no field was added";
}

} // namespace
} // namespace velmor::faults
