/*
 * Runs the boot scene inside the test process against a local content server and clears up after
 * each test. Content has to be built before it can be served or copied as built-in files, and the
 * server has to run before boot, as its port goes into the shared update settings. After boot the
 * test steps frames until a condition holds, then looks at the captured console and log. Much of
 * the state is global to the process, so SetUp puts it back before every test.
 */
#include "BootFixture.h"

#include "lua/LuaConst.h"
#include "support/Wait.h"

#include <cstdlib>
#include <unistd.h>

namespace velmor::test {

// The folder is made on the first call and the same path is returned from then on, so the function
// can be used from any place without an order of setup.
const fs::path &bootRoot() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "velmor-boot-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return root;
}

namespace {

// Sets the paths before the first test and removes the whole root after the last one.
class BootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        engine::Paths::setPersistentDataPath((bootRoot() / "persistent").string());
        engine::Paths::setDataPath((bootRoot() / "data").string());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(bootRoot(), ec);
    }
};

// Registered while globals are initialised, before the tests run. googletest takes ownership of
// the object and deletes it.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new BootEnvironment);

} // namespace

void BootFixture::SetUp() {
    std::error_code ec;
    // The folder is emptied and made again under the same name, because its path has to stay the
    // same for the whole process.
    fs::remove_all(bootRoot() / "persistent", ec);
    fs::create_directories(bootRoot() / "persistent");
    // Named after the test alone, without its suite, so tests of the same name in two suites share
    // the folder; hence the removal on the next line.
    dir = bootRoot() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir, ec);
    source = dir / "src";
    content = dir / "content";
    builtin = dir / "builtin";
    fs::create_directories(builtin);
    engine::Paths::setBuiltinPath(builtin.string());

    // These are shared by all tests in the process, so whatever the previous test left in them is
    // reset here.
    GameApplication::HideSdk = false;
    GameApplication::AppVersion()->FillData(Version(Version::DEFAULT_TEXT));
    Hotupdate::PackUrl.clear();
    Hotupdate::localVersionMap.clear();
    ResourcesManager::DestroyAll();
    UpdateSettings::reset();
    loom::KeltVest::provision({});
    Voice::VoiceUpload.clear();
    Voice::VoiceDownload.clear();
    // The handler captures this fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    engine::Debug::setOutput(
        [this](engine::LogType type, const std::string &text) { log.emplace_back(type, text); });
}

// The scene goes first, while the server still runs and the log handler is still in place.
void BootFixture::TearDown() {
    shutdown();
    if (server)
        server->stop();
    server.reset();
    loom::KeltVest::Stop();
    loom::KeltVest::provision({});
    engine::Debug::setOutput({});
}

void BootFixture::writeSource(const std::string &mainScript) {
    writeFile(source / "game/lua/Main.lua", mainScript);
    writeFile(source / "game/lua/game/rules.lua", "return {rounds = 3}\n");
    writeFile(source / "game/ui/Lobby_fui.bytes", "lobby descriptor");
    writeFile(source / "game/title.txt", "Velmor");
    writeFile(source / "extra/cards.txt", std::string(20000, 'c'));
}

// Writes the default source only if there is none, so a test can call writeSource with its own
// script first, or edit the files and build a second version from them.
void BootFixture::buildContent(const std::string &version) {
    if (!fs::exists(source))
        writeSource();
    contentVersion = version;
    pack::ContentOptions options;
    options.source = source.string();
    options.version = version;
    options.out = content.string();
    pack::buildContent(options);
}

devserver::ConfigServer::Options BootFixture::configOptions(const std::string &version) const {
    devserver::ConfigServer::Options options;
    options.version = version;
    return options;
}

void BootFixture::serve(devserver::ConfigServer::Options options) {
    server = std::make_unique<devserver::ContentServer>(content.string());
    // Port 0 lets the system pick a free port. The pack URL and the config port are therefore read
    // only after the start.
    server->start(0, serveHost);
    options.packUrl = server->packUrl();
    if (options.appUrl.empty())
        options.appUrl = server->packUrl() + "/app/update.apk";
    server->config(devserver::ConfigServer::generate(options));
    UpdateSettings::configPort = server->port();
}

// Replaces the built-in files with those of the last build. "same" keeps the copied version.txt,
// an empty optional deletes it, and any other text is written into it.
void BootFixture::useBuiltin(std::optional<std::string> versionText) {
    std::error_code ec;
    fs::remove_all(builtin, ec);
    fs::copy(content / "builtin", builtin, fs::copy_options::recursive);
    if (!versionText)
        fs::remove(builtin / "version.txt");
    else if (*versionText != "same")
        writeFile(builtin / "version.txt", *versionText);
}

// The scene gets a plain pointer to the view, so the view is made first and has to outlive it.
// timeScale and activity are read here; setting them later doesn't reach this scene.
void BootFixture::boot() {
    view = std::make_unique<ui::TerminalView>(console, false);
    BootScene::Options options;
    options.storedSettingsFile = (dir / "settings.json").string();
    options.scriptInterface = script::bindAll;
    options.console = view.get();
    options.activity = activity;
    scene = std::make_unique<BootScene>(std::move(options));
    loop = &scene->loop();
    loop->setFast(true);
    loop->setTimeScale(timeScale);
    scene->build();
    app = &scene->app();
    check = scene->versionCheck();
}

// extraSettings follows the port directly, so it has to begin with a comma: `, "a": 1` after port
// 8080 gives `{"config_port": 8080, "a": 1}`.
std::vector<std::string> BootFixture::shellCommand(int configPort, int seconds,
                                                   const std::string &extraSettings) {
    writeFile(dir / "shell-settings.json",
              "{\"config_port\": " + std::to_string(configPort) + extraSettings + "}");
    return {std::string(VELMOR_BIN_DIR) + "/velmor-shell",
            "--persistent",
            engine::Paths::persistentDataPath(),
            "--builtin",
            builtin.string(),
            "--settings",
            (dir / "shell-settings.json").string(),
            "--fast",
            "--seconds",
            std::to_string(seconds),
            "--log-level",
            "none"};
}

// Asks done first, so a condition that already holds steps no frame. Needs boot before it, as loop
// is null until then. The limit is turned into whole milliseconds: 0.5 becomes 500.
bool BootFixture::runUntil(const std::function<bool()> &done, double seconds) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds));
    return done() || test::pumpUntil([this] { return loop->step(); }, done, limit,
                                     std::chrono::milliseconds(0));
}

bool BootFixture::runUntilTip(const std::string &text) {
    return runUntil([&] { return tipShown(text); });
}

// Destroys the scene before the view it points to, then clears the pointers into the scene. A
// second call returns at once, so a test may shut down itself before TearDown does.
void BootFixture::shutdown() {
    if (!scene)
        return;
    scene.reset();
    loop = nullptr;
    view.reset();
    app = nullptr;
    check = nullptr;
}

// Keeps the lines that start with the prefix and cuts it off. The console is not cleared by
// shutdown, so after a second boot the lines of the first are still found.
std::vector<std::string> BootFixture::consoleLines(const std::string &prefix) const {
    std::vector<std::string> out;
    std::istringstream in(console.str());
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

// The whole rest of the line has to match, not just a part of it as in logged.
bool BootFixture::tipShown(const std::string &text) const {
    for (const auto &tip : consoleLines("update: tip "))
        if (tip == text)
            return true;
    return false;
}

bool BootFixture::logged(const std::string &part) const {
    for (const auto &[type, text] : log)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// Counts exact matches of the line logged by MAIN_SCRIPT, over all boots of the test; a script
// that logs something else isn't counted.
int BootFixture::mainRuns() const {
    int runs = 0;
    for (const auto &[type, text] : log)
        runs += text == "Main ran";
    return runs;
}

} // namespace velmor::test
