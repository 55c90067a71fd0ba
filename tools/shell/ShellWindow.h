#pragma once
// velmor-shell --window: the desktop window, sound and microphone in place of the headless
// defaults. The window shows the UI root each frame, keeps the root at the window's size and
// turns presses (mouse or touch) into clicks on the UI.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace velmor::engine {
class FrameLoop;
class Microphone;
class WindowHost;
} // namespace velmor::engine
namespace velmor::ui {
class UIToolkit;
}

namespace velmor::shell {

constexpr const char *WINDOW_TITLE = "Velmor";

// Adds the window to the loop's scene; throws std::runtime_error with the reason when no window
// can be opened (no display).
engine::WindowHost &openShellWindow(engine::FrameLoop &loop, ui::UIToolkit &ui);

// The UI on the Screen, with or without a window: the root at the screen's size and the
// Screen's frame drawn from it on demand (when the window shows it or a screenshot reads it).
void showShellUI(engine::FrameLoop &loop, ui::UIToolkit &ui);

// Sound through the default device; without one the loop keeps the null backend (one log line).
void openShellAudio(engine::FrameLoop &loop);

// Once the device services are installed: unless the settings name a "microphone_wav", SDL's
// capture device becomes the microphone when there is one (else one log line and none, as
// before). Returns the microphone, which must outlive the loop, or null when nothing changed.
std::unique_ptr<engine::Microphone> installWindowMicrophone(const nlohmann::json &settings);

} // namespace velmor::shell
