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

// A click is a press and a release over the same object, as the player would expect of a
// button; the toolkit then decides what was clicked and whether it was a double click.
class PointerInput {
public:
    PointerInput(ui::UIToolkit &ui, engine::WindowHost &host) : _ui(ui), _host(host) {}

    void operator()(const engine::WindowEvent &event) {
        using Kind = engine::WindowEvent::Kind;
        float x = toRoot(event.x, _ui.root().width(), _host.window().width());
        float y = toRoot(event.y, _ui.root().height(), _host.window().height());
        if (event.kind == Kind::PointerDown) {
            _pressed = _ui.root().hitTest(x, y);
        } else if (event.kind == Kind::PointerUp) {
            auto pressed = _pressed.lock();
            _pressed.reset();
            if (pressed && pressed == _ui.root().hitTest(x, y))
                _ui.root().clickAt(x, y);
        }
    }

private:
    // The root follows the window, but a press can come before the root caught up with a resize.
    static float toRoot(float at, float rootSize, int windowSize) {
        return windowSize > 0 ? at * rootSize / static_cast<float>(windowSize) : at;
    }

    ui::UIToolkit &_ui;
    engine::WindowHost &_host;
    std::weak_ptr<ui::GObject> _pressed;
};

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
    host.setPointerHandler(PointerInput(ui, host));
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
