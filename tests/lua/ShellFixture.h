/*
 * Builds a boot scene for each test and gives the test short ways to write scripts, run Lua and
 * read the log. SetUp prepares the folders and the scene but leaves the application pointers null;
 * createApp fills them in. The Lua helpers all go through host(), so they work only once a Lua
 * host is current. The raw pointers refer to objects reached through the scene, which the fixture
 * owns, and the log lines arrive through a callback that appends to the fixture's own vector.
 */
#pragma once
// The shell's boot scene (BootScene) for tests of the application component and the Lua host,
// without the version check: an emptied persistent data path and script folder, a fast frame
// loop, stored settings, the UI toolkit's stage, the application component with its two audio
// sources (created on demand), the script interface installed, and the engine log captured.

#include "app/BootScene.h"
#include "app/GameApplication.h"
#include "bind/Bind.h"
#include "engine/AudioSource.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Paths.h"
#include "engine/StoredSettings.h"
#include "lua/LuaConst.h"
#include "lua/ZebLuaClient.h"
#include "script/Binding.h"
#include "support/PersistentRoot.h"
#include "ui/Stage.h"
#include "ui/UIToolkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace velmor::test {

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = freshPersistentRoot();
        // The data path and the script folder are set before the scene is constructed, so that
        // everything started from it already finds this test's folders.
        engine::Paths::setDataPath((root / "data").string());
        luaDir = root / "Android/Pack/lua";
        std::filesystem::create_directories(luaDir);
        LuaConst::setLuaResDir(luaDir.string());
        engine::Debug::setOutput([this](engine::LogType type, const std::string &text) {
            log.push_back({type, text});
        });
        BootScene::Options options;
        options.storedSettingsFile = (root / "settings.json").string();
        options.scriptInterface = script::bindAll;
        options.versionCheck = false;
        scene = std::make_unique<BootScene>(std::move(options));
        loop = &scene->loop();
        loop->setFast(true);
        settings = &scene->storedSettings();
        stage = &scene->ui().stage();
    }

    void TearDown() override {
        // The scene goes while the log callback is still installed, so lines logged during its
        // destruction are still captured. The callback holds this fixture's address and must be
        // replaced before the fixture itself is gone.
        scene.reset();
        loop = nullptr;
        settings = nullptr;
        stage = nullptr;
        engine::Debug::setOutput({});
    }

    // The application object of the boot scene (created on demand).
    GameApplication &createApp() {
        scene->build();
        appObject = &scene->appObject();
        music = &scene->music();
        voice = &scene->voice();
        app = &scene->app();
        return *app;
    }

    void writeScript(const std::string &relative, const std::string &text) {
        writeFile(luaDir / relative, text);
    }
    static void writeFile(const std::filesystem::path &path, const std::string &text) {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the function returns and a script can be loaded at once.
        std::ofstream(path) << text;
    }

    // A file of the repository as text, without trailing line breaks.
    static std::string readText(const std::string &relative) {
        // Binary mode keeps the line endings as stored; "a\r\n" comes back as "a". A file that
        // cannot be opened gives an empty string, not an error.
        std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }

    // Throws when no host is current, as before the game starts or after the host is destroyed, so
    // a test fails with a message instead of following a null pointer.
    ZebLuaClient &host() {
        ZebLuaClient *h = ZebLuaClient::Current();
        if (!h)
            throw std::runtime_error("no Lua host");
        return *h;
    }
    bind::LuaState &lua() { return host().luaState(); }

    template <class T> T eval(const std::string &expression) {
        lua_State *L = lua().get();
        int top = lua_gettop(L);
        // The expression becomes a whole chunk: eval<int>("1 + 2") runs "return 1 + 2" and gives
        // 3.
        std::string source = "return " + expression;
        if (luaL_loadstring(L, source.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            // The message is copied before lua_settop pops the Lua string it comes from. Every way
            // out restores the old stack height, so repeated calls do not grow the stack.
            std::string message = lua_tostring(L, -1);
            lua_settop(L, top);
            throw bind::LuaError(message);
        }
        if (!bind::Traits<T>::is(L, -1)) {
            lua_settop(L, top);
            throw bind::LuaError("unexpected kind for: " + expression);
        }
        T value = bind::Traits<T>::get(L, -1);
        lua_settop(L, top);
        return value;
    }
    // Gives the error text, or an empty string when the source ran without a LuaError.
    std::string runError(const std::string &source) {
        try {
            lua().doString(source);
            return {};
        } catch (const bind::LuaError &e) {
            return e.what();
        }
    }

    std::vector<std::string> lines(engine::LogType type) const {
        std::vector<std::string> out;
        for (auto &[t, text] : log)
            if (t == type)
                out.push_back(text);
        return out;
    }
    bool logged(const std::string &part) const {
        for (auto &[t, text] : log)
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // The program's persistent data path, emptied for each test.
    std::filesystem::path root, luaDir;
    std::vector<std::pair<engine::LogType, std::string>> log;
    std::unique_ptr<BootScene> scene;
    engine::FrameLoop *loop = nullptr;
    engine::StoredSettings *settings = nullptr;
    ui::Stage *stage = nullptr;
    engine::GameObject *appObject = nullptr;
    engine::AudioSource *music = nullptr;
    engine::AudioSource *voice = nullptr;
    GameApplication *app = nullptr;
};

} // namespace velmor::test
