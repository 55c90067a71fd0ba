#pragma once
// The live half of `velmor-shell --dev`: on every change to the source tree it builds the next
// content version (DevSession), brings each changed pack into the running game through the hot
// update from the dev server (Hotupdate, as the boot check does), then reloads what changed
// without a restart:
//   - each changed module through the host's reload path (ZebLuaClient::Reload, what
//     GameApplication.UnExtendLua does), then requires it again so its new code runs; a module
//     that fails to load keeps its last good value;
//   - a changed Main.lua runs again (its functions are redefined; Main() is not called again);
//   - each changed UI package that is added is removed and added again;
//   - last, the scripts' optional global OnDevReload(modules, packages) is called with the
//     lists, so the game can rebuild what it made from them.
// A build that fails (a syntax error, a bad UI source) is reported on the terminal and in a
// banner over the game (until the next good build), and the game keeps the last good version. Each
// reload prints "dev: reloaded V in N ms (...)", N from the first file event of the save to the end
// of the reload.
//
// Main thread only; the watcher thread only posts to the main-thread queue.

#include "engine/Component.h"
#include "engine/MainThreadQueue.h"
#include "shell/dev/DevSession.h"
#include "shell/dev/SourceWatcher.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor {
class Hotupdate;
namespace ui {
class GObject;
class UIToolkit;
} // namespace ui
} // namespace velmor

namespace velmor::shell {

class DevReload : public engine::Component {
public:
    // The banner over the game while the last save does not build.
    static constexpr const char *ERROR_BANNER_NAME = "DevBuildError";
    static constexpr int ERROR_BANNER_HEIGHT = 96;
    static constexpr std::uint32_t ERROR_BACKGROUND = 0xE05A1414;

    DevReload(DevSession &session, engine::MainThreadQueue &queue, ui::UIToolkit &ui);

protected:
    void start() override;
    void update() override;
    void onDestroy() override;

private:
    void onChange(SourceWatcher::Clock::time_point saved);
    void finish();
    void showBuildError(const std::string &error);
    void clearBuildError();
    void reloadScripts(const std::vector<std::string> &modules, bool mainChanged);
    std::vector<std::string> reloadPackages(const std::vector<std::string> &sources);

    DevSession &_session;
    engine::MainThreadQueue &_queue;
    ui::UIToolkit &_ui;
    std::unique_ptr<SourceWatcher> _watcher;
    // The build being brought in, and the one before it.
    DevSession::Build _previous;
    std::vector<std::shared_ptr<Hotupdate>> _updates;
    SourceWatcher::Clock::time_point _saved{}, _built{};
    bool _changedAgain = false;
    std::weak_ptr<ui::GObject> _errorBanner;
};

} // namespace velmor::shell
