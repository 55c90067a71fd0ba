// velmor-shell: boots the client shell (see --help).
#include "app/BootScene.h"
#include "app/GameApplication.h"
#include "bind/CallWatch.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Microphone.h"
#include "engine/Paths.h"
#include "log/ExceptionReporter.h"
#include "lua/LuaClient.h"
#include "lua/LuaConst.h"
#include "net/loom/ProxySettings.h"
#include "script/Binding.h"
#include "shell/ScriptLimits.h"
#include "shell/SettingsFile.h"
#include "shell/ShellOptions.h"
#include "shell/ShellStarter.h"
#include "shell/ShellWindow.h"
#include "shell/SignalQuit.h"
#include "shell/dev/DevReload.h"
#include "shell/dev/DevSession.h"
#include "social/SocialSettings.h"
#include "ui/FontFace.h"
#include "ui/TerminalView.h"
#include "ui/UIToolkit.h"
#include "update/UpdateSettings.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

using namespace velmor;
namespace fs = std::filesystem;

namespace {

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void setLogLevel(const std::string &level) {
    int shown = level == "none" ? 0 : level == "error" ? 1 : level == "warning" ? 2 : 3;
    engine::Debug::setOutput([shown](engine::LogType type, const std::string &text) {
        int rank = type == engine::LogType::Warning ? 2 : type == engine::LogType::Log ? 3 : 1;
        if (rank <= shown)
            std::fprintf(stderr, "[%s] %s\n", engine::logTypeName(type), text.c_str());
    });
}

std::string absoluteFolder(const std::string &option, const std::string &path, bool mustExist) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        throw FatalError(option + ": bad path '" + path + "'");
    if (mustExist && !fs::is_directory(p, ec))
        throw FatalError(option + ": no folder '" + path + "'");
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

void applyPaths(const shell::ShellOptions &o) {
    engine::Paths::useDefaults();
    if (o.persistent) {
        std::string dir = absoluteFolder("--persistent", *o.persistent, false);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!fs::is_directory(dir, ec))
            throw FatalError("--persistent: cannot create '" + *o.persistent + "'");
        engine::Paths::setPersistentDataPath(dir);
        if (!o.data)
            engine::Paths::setDataPath(dir);
    }
    if (o.builtin)
        engine::Paths::setBuiltinPath(absoluteFolder("--builtin", *o.builtin, true));
    if (o.data)
        engine::Paths::setDataPath(absoluteFolder("--data", *o.data, false));
}

// The provisioned settings; an empty object without --settings. Values are never printed.
nlohmann::json readSettingsFile(const std::optional<std::string> &file) {
    if (!file)
        return nlohmann::json::object();
    nlohmann::json settings;
    try {
        settings = shell::SettingsFile::read(*file);
    } catch (const std::invalid_argument &e) {
        throw FatalError(std::string("--settings: ") + e.what());
    }
    for (const auto &warning : shell::SettingsFile::unknownKeyWarnings(settings))
        engine::Debug::LogWarning(warning);
    return settings;
}

// The "font" setting: a font file to draw text with instead of the system's.
std::string fontSetting(const nlohmann::json &settings) {
    auto it = settings.find("font");
    if (it == settings.end())
        return {};
    if (!it->is_string())
        throw FatalError("--settings: \"font\" must be a file path");
    return it->get<std::string>();
}

// The folder this program lies in: velmor-devserver lies beside it.
std::string programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

int run(shell::ShellOptions o) {
    // --dev: the content is built and served first; the shell then boots against it like any
    // installation (its built-in files, the server's config port).
    std::unique_ptr<shell::DevSession> dev;
    if (o.dev) {
        std::string source = absoluteFolder("--dev", *o.dev, true);
        fs::path work = fs::temp_directory_path() / ("velmor-dev-" + std::to_string(getpid()));
        try {
            dev = std::make_unique<shell::DevSession>(source, work.string(), programFolder());
        } catch (const std::exception &e) {
            throw FatalError(std::string("--dev: ") + e.what());
        }
        if (!o.persistent)
            o.persistent = dev->persistentFolder();
        o.builtin = dev->builtinFolder();
    }
    applyPaths(o);
    nlohmann::json provisioned = readSettingsFile(o.settings);
    std::chrono::milliseconds frameBudget{0};
    try {
        frameBudget = shell::frameBudget(provisioned);
        applySocialSettings(provisioned);
        loom::applyProxySettings(provisioned);
        UpdateSettings::apply(provisioned);
    } catch (const std::invalid_argument &e) {
        throw FatalError(std::string("--settings: ") + e.what());
    }
    if (dev)
        UpdateSettings::configPort = dev->configPort();
    if (o.scripts) {
        std::string folder = absoluteFolder("--scripts", *o.scripts, true);
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(folder) / "Main.lua", ec))
            throw FatalError("--scripts: no Main.lua in '" + *o.scripts + "'");
        LuaConst::setLuaResDir(folder);
    }
    // The update screen on the console: one live line on a terminal, plain lines otherwise;
    // Enter on a terminal presses the tip's OK button.
    const bool terminal = ui::TerminalView::isTerminal(STDOUT_FILENO);
    ui::TerminalView console(std::cout, terminal);
    console.setColumns(ui::TerminalView::terminalColumns(STDOUT_FILENO));
    BootScene::Options sceneOptions;
    sceneOptions.settings = &provisioned;
    sceneOptions.clock = std::make_shared<engine::SystemClock>();
    sceneOptions.scriptInterface = script::bindAll;
    sceneOptions.versionCheck = !o.scripts;
    sceneOptions.console = &console;
    sceneOptions.consoleInputFd = ui::TerminalView::isTerminal(STDIN_FILENO) ? STDIN_FILENO : -1;
    // Declared before the scene so that it outlives every component using it.
    std::unique_ptr<engine::Microphone> windowMicrophone;
    std::unique_ptr<BootScene> boot;
    try {
        boot = std::make_unique<BootScene>(std::move(sceneOptions));
    } catch (const std::invalid_argument &e) {
        throw FatalError(std::string("--settings: ") + e.what());
    }
    engine::FrameLoop &loop = boot->loop();
    loop.setFast(o.fast);
    loop.setQuitAfterFrames(o.frames);
    loop.setQuitAfterSeconds(o.seconds);
    boot->ui().setFont(ui::FontFace::openDefault(fontSetting(provisioned)));
    if (o.window) {
        shell::openShellWindow(loop, boot->ui());
        shell::openShellAudio(loop);
    } else {
        shell::showShellUI(loop, boot->ui());
    }

    boot->build();
    boot->app().attachCrashReporter(std::make_unique<ExceptionReporter>());
    if (o.window)
        windowMicrophone = shell::installWindowMicrophone(provisioned);
    std::string scriptsFailure;
    if (o.scripts)
        boot->appObject().addComponent<shell::ShellStarter>(
            boot->app(), scriptsFailure, o.window ? &boot->ui().root() : nullptr);
    if (dev)
        loop.scene()
            .createGameObject("DevReload")
            .addComponent<shell::DevReload>(*dev, *loop.mainThreadQueue(), boot->ui());
    loop.scene().createGameObject("SignalQuit").addComponent<shell::SignalQuit>();
    shell::SignalQuit::install();

    // Every Lua state of the run (one after each restart) is watched through the one watch, so
    // that a script that never returns can still be stopped.
    auto watch = std::make_shared<bind::CallWatch>();
    LuaClient::useCallWatch(watch);
    std::optional<bind::ScriptWatchdog> watchdog;
    watchdog.emplace(watch, shell::watchdogOptions(o, frameBudget, loop));
    // Threads made from here on inherit the block; the watchdog's thread, made before, takes
    // the quit signals.
    shell::SignalQuit::keepOffThisThread(true);
    loop.run();
    watchdog.reset();
    shell::SignalQuit::keepOffThisThread(false);
    LuaClient::useCallWatch(nullptr);
    boot.reset();
    dev.reset();
    if (!scriptsFailure.empty()) {
        // The error and its traceback are in the log above; the reason names its first line.
        throw FatalError("--scripts: the scripts did not start: " +
                         scriptsFailure.substr(0, scriptsFailure.find('\n')));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    shell::ShellOptions options;
    try {
        options = shell::parseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "velmor-shell: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(shell::SHELL_USAGE, stdout);
        return 0;
    }
    if (options.dumpApi) {
        for (const auto &line : script::apiLines())
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (options.version) {
        std::printf("velmor-shell %s\n", VELMOR_PROGRAM_VERSION);
        return 0;
    }
    // Scripts' print lines reach a pipe as they are written, not when the buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setLogLevel(options.logLevel);
    try {
        return run(options);
    } catch (const FatalError &e) {
        std::fprintf(stderr, "velmor-shell: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor-shell: fatal: %s\n", e.what());
        return 1;
    }
}
