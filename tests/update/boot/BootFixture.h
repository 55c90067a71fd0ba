#pragma once
// The shell's boot scene (BootScene) against the dev server's config and content servers on
// loopback: a content tree built by the content command, a private persistent data path (fixed
// for the process, as the pack paths are computed once) emptied before every test, a fake host
// activity behind the Android bridge, the version check's console view captured, and the engine
// log captured.

#include "app/BootScene.h"
#include "app/GameApplication.h"
#include "app/PlatformAndroid.h"
#include "devserver/ContentServer.h"
#include "engine/AudioSource.h"
#include "engine/CurlDownloader.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Paths.h"
#include "engine/StoredSettings.h"
#include "lua/ZebLuaClient.h"
#include "net/loom/KeltVest.h"
#include "pack/ContentCommand.h"
#include "res/ResourcesManager.h"
#include "script/Binding.h"
#include "social/Voice.h"
#include "ui/TerminalView.h"
#include "ui/UIToolkit.h"
#include "update/Hotupdate.h"
#include "update/UpdateSettings.h"
#include "update/VerCheck.h"
#include "update/Version.h"

#include "../../app/FakeActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::test {

namespace fs = std::filesystem;

// The process-wide folder that holds the persistent data path and every test's files.
const fs::path &bootRoot();

inline void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BootFixture : public ::testing::Test {
protected:
    static constexpr const char *MAIN_SCRIPT = "function Main() Engine.Debug.Log('Main ran') end\n";

    void SetUp() override;
    void TearDown() override;

    // Two packs: "game" with scripts and two bundles, "extra" with one asset.
    void writeSource(const std::string &mainScript = MAIN_SCRIPT);
    // Builds the content tree of `version` from the source and serves it with a generated
    // configuration of `serverVersion` (default: the content version).
    void buildContent(const std::string &version);
    void serve(devserver::ConfigServer::Options options = {});
    devserver::ConfigServer::Options configOptions(const std::string &version) const;
    // The built-in files: the tree's builtin folder, optionally with another version.txt (empty
    // optional: none at all).
    void useBuiltin(std::optional<std::string> versionText = "same");

    // The boot scene; the version check starts in the first frame.
    void boot();
    // The real velmor-shell on the same data and built-in files, its settings naming the config
    // server on `configPort` (`extraSettings` goes on inside the settings object), quiet, with a
    // run limit of `seconds`.
    std::vector<std::string> shellCommand(int configPort, int seconds,
                                          const std::string &extraSettings = {});
    // Steps frames until `done` or `seconds` of real time; true when done.
    bool runUntil(const std::function<bool()> &done, double seconds = 20);
    bool runUntilStarted() {
        return runUntil([this] { return app && app->luaHost(); });
    }
    bool runUntilTip(const std::string &text);
    void shutdown();

    std::vector<std::string> consoleLines(const std::string &prefix) const;
    bool tipShown(const std::string &text) const;
    bool logged(const std::string &part) const;
    std::string logText() const {
        std::string text;
        for (const auto &[type, line] : log)
            text += line + "\n";
        return text;
    }
    int mainRuns() const;
    int requests(const std::string &prefix) const {
        return server->controls().countRequests(prefix);
    }

    const std::string &packPath() const { return ResourcesManager::PACK_PATH(); }

    fs::path dir, source, content, builtin;
    std::string contentVersion;
    std::unique_ptr<devserver::ContentServer> server;
    std::vector<std::pair<engine::LogType, std::string>> log;

    std::ostringstream console;
    std::unique_ptr<ui::TerminalView> view;
    std::unique_ptr<BootScene> scene;
    engine::FrameLoop *loop = nullptr;
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    GameApplication *app = nullptr;
    VerCheck *check = nullptr;
    double timeScale = 1;
    std::string serveHost = "127.0.0.1";
};

} // namespace velmor::test
