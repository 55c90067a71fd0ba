#include "shell/ShellWindow.h"

#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/sdl/SdlAudioOutput.h"
#include "engine/sdl/SdlMicrophone.h"
#include "engine/sdl/WindowHost.h"
#include "social/SocialHost.h"
#include "ui/UIToolkit.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmor::shell {
namespace {

// The device services' setting of a WAV file as the microphone's input.
constexpr const char *MICROPHONE_WAV_KEY = "microphone_wav";

// Between window pixels and root pixels: the root follows the window, but a press can come
// before the root caught up with a resize.
float scaleBetween(float at, float toSize, float fromSize) {
    return fromSize > 0 ? at * toSize / fromSize : at;
}

} // namespace

engine::WindowHost &openShellWindow(engine::FrameLoop &loop, ui::UIToolkit &ui) {
    std::string error;
    auto window = engine::SdlWindow::open(WINDOW_TITLE, loop.screen().width(),
                                          loop.screen().height(), &error);
    if (!window)
        throw std::runtime_error("--window: " + error);
    auto &host =
        loop.scene().createGameObject("Window").addComponent<engine::WindowHost>(std::move(window));
    host.setResizeHandler([&ui](int width, int height) {
        ui.root().setSize(static_cast<float>(width), static_cast<float>(height));
    });
    // The same drawer as headless (showShellUI), so a screenshot is the same either way.
    showShellUI(loop, ui);
    host.setPointerHandler([&ui, &host](const engine::WindowEvent &event) {
        using Kind = engine::WindowEvent::Kind;
        if (event.kind != Kind::PointerDown && event.kind != Kind::PointerUp)
            return;
        float x =
            scaleBetween(event.x, ui.root().width(), static_cast<float>(host.window().width()));
        float y =
            scaleBetween(event.y, ui.root().height(), static_cast<float>(host.window().height()));
        if (event.kind == Kind::PointerDown)
            ui.pointer().down(x, y);
        else
            ui.pointer().up(x, y);
    });
    // Presses made in code go through the window's event queue, the player's way in; once the
    // window is gone they reach the UI at once.
    std::weak_ptr<void> alive = host.lifeToken();
    ui.pointer().setRoute([&ui, &host, alive](ui::PointerInput::Kind kind, float x, float y) {
        if (alive.expired())
            return false;
        using Kind = engine::WindowEvent::Kind;
        float wx = scaleBetween(x, static_cast<float>(host.window().width()), ui.root().width());
        float wy = scaleBetween(y, static_cast<float>(host.window().height()), ui.root().height());
        return host.window().postPointer(
            kind == ui::PointerInput::Kind::Down ? Kind::PointerDown : Kind::PointerUp, wx, wy);
    });
    return host;
}

void showShellUI(engine::FrameLoop &loop, ui::UIToolkit &ui) {
    engine::Screen &screen = loop.screen();
    ui.root().setSize(static_cast<float>(screen.width()), static_cast<float>(screen.height()));
    screen.setDrawer(ui.screenDrawer());
}

void openShellAudio(engine::FrameLoop &loop) {
    loop.setAudioOutput(engine::openAudioOutput());
}

std::unique_ptr<engine::Microphone> installWindowMicrophone(const nlohmann::json &settings) {
    if (settings.is_object() && settings.contains(MICROPHONE_WAV_KEY))
        return nullptr;
    std::string error;
    std::unique_ptr<engine::Microphone> microphone = engine::SdlMicrophone::open(&error);
    if (!microphone) {
        engine::Debug::Log("Microphone: " + error + "; recording is off");
        return nullptr;
    }
    SocialHost host = SocialHost::current();
    host.microphone = microphone.get();
    SocialHost::install(host);
    return microphone;
}

} // namespace velmor::shell
