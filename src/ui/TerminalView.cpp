/*
 * Mirrors an update screen onto a text stream, as separate lines or as one line redrawn in place,
 * and turns Enter into a click on OK. attach looks up the controls, keeps weak references and
 * subscribes handlers, which print or call drawLive. The last shown status and progress survive
 * detach, so a new screen repeating them prints no plain line for them. The destructor detaches
 * and may still write a line break, so the stream must outlive the view.
 */
#include "ui/TerminalView.h"

#include "ui/BitmapFont.h"
#include "ui/GButton.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"

#include <algorithm>
#include <cmath>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmor::ui {

TerminalView::~TerminalView() {
    detach();
}

bool TerminalView::isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int TerminalView::shownProgress(double value) {
    if (!(value > 0))
        return 0; // also NaN
    if (value >= 100)
        return 100;
    return static_cast<int>(std::floor(value));
}

std::string TerminalView::oneLine(const std::string &text) {
    std::string line = text;
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

void TerminalView::attach(const std::shared_ptr<GComponent> &screen) {
    detach();
    if (!screen)
        return;
    _screen = screen;
    _disposedListener = screen->onDisposed().add([this] { detach(); });
    auto status = screen->getChildAs<GTextField>("tex_info");
    auto progress = screen->getChildAs<GProgressBar>("pb_progress");
    auto tip = screen->getChildAs<GTextField>("tex_tip");
    auto state = screen->getController("state");
    // The handlers read these members, so they are set before the first calls below run. A control
    // the screen lacks leaves its reference empty and is not followed.
    _status = status;
    _progress = progress;
    _tip = tip;
    _ok = screen->getChildAs<GButton>("btn_ok");
    _state = state;
    if (status)
        _statusListener = status->onChanged().add([this] { statusChanged(); });
    if (progress)
        _progressListener = progress->onChanged().add([this] { progressChanged(); });
    if (tip)
        _tipListener = tip->onChanged().add([this] { tipSet(); });
    if (state)
        _stateListener = state->onChanged().add([this] { tipStateChanged(); });
    statusChanged();
    progressChanged();
    if (tip && tipShown())
        tipSet();
    // The calls above draw only when a value differs from the last one shown. This draw brings the
    // line back for unchanged values too, after detach ended the old one.
    if (_live)
        drawLive();
}

// Each lock skips a control that is already gone. The references are reset and the flag cleared,
// so a second call removes nothing and writes no second line break.
void TerminalView::detach() {
    if (auto screen = _screen.lock())
        screen->onDisposed().remove(_disposedListener);
    if (auto status = _status.lock())
        status->onChanged().remove(_statusListener);
    if (auto progress = _progress.lock())
        progress->onChanged().remove(_progressListener);
    if (auto tip = _tip.lock())
        tip->onChanged().remove(_tipListener);
    if (auto state = _state.lock())
        state->onChanged().remove(_stateListener);
    _screen.reset();
    _status.reset();
    _progress.reset();
    _tip.reset();
    _ok.reset();
    _state.reset();
    if (_liveLineOpen) {
        _out << "\n" << std::flush;
        _liveLineOpen = false;
    }
}

bool TerminalView::attached() const {
    auto screen = _screen.lock();
    return screen && !screen->isDisposed();
}

void TerminalView::statusChanged() {
    auto status = _status.lock();
    if (!status || status->text() == _shownStatus)
        return;
    // A blank text is stored too, though it prints nothing, so "A", blank, "A" prints the line for
    // A twice.
    _shownStatus = status->text();
    if (_live)
        drawLive();
    else if (!_shownStatus.empty())
        _out << "update: status " << oneLine(_shownStatus) << "\n" << std::flush;
}

void TerminalView::progressChanged() {
    auto progress = _progress.lock();
    if (!progress)
        return;
    int shown = shownProgress(progress->value());
    // Whole percents are compared: moving from 41.2 to 41.9 stays at 41 and prints nothing.
    if (shown == _shownProgress)
        return;
    _shownProgress = shown;
    if (_live)
        drawLive();
    else
        _out << "update: progress " << shown << "\n" << std::flush;
}

void TerminalView::tipSet() {
    auto tip = _tip.lock();
    if (!tip)
        return;
    // The same text set again while the tip stays up changes nothing on the screen; after the
    // tip was taken down (OK pressed) the same text is a new tip.
    bool changed = _tipHidden || tip->text() != _shownTip;
    _shownTip = tip->text();
    // A text set while the tip is down leaves the flag true, so the same text set once the tip is
    // up prints again.
    _tipHidden = !tipShown();
    if (_live)
        drawLive();
    else if (changed)
        _out << "update: tip " << oneLine(_shownTip) << "\n" << std::flush;
}

void TerminalView::tipStateChanged() {
    // Only going down is recorded here. Coming up prints no plain line by itself; tipSet does that
    // when the text is set.
    if (!tipShown())
        _tipHidden = true;
    if (_live)
        drawLive();
}

bool TerminalView::tipShown() const {
    auto state = _state.lock();
    return state && state->selectedIndex() == TIP_PAGE;
}

void TerminalView::drawLive() {
    // Integer division rounds down: 47 percent of 20 cells fills 9 and leaves 11 dashes.
    // shownProgress keeps the value within 0 to 100, so neither count goes negative.
    int filled = _shownProgress * LIVE_BAR_WIDTH / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(LIVE_BAR_WIDTH - filled), '-');
    std::string line =
        oneLine(_shownStatus) + " [" + bar + "] " + std::to_string(_shownProgress) + "%";
    if (tipShown())
        line += "  " + oneLine(_shownTip) + " [Enter: OK]";
    // Carriage return and erase-to-end keep the whole screen on one line, as long as the line
    // does not wrap: it stops one column short of the terminal's width.
    _out << "\r\x1b[K" << fitColumns(line, _columns > 0 ? _columns - 1 : 0) << std::flush;
    _liveLineOpen = true;
}

int TerminalView::displayWidth(char32_t c) {
    // Wide (East Asian) characters take two columns; control characters none.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

std::string TerminalView::fitColumns(const std::string &line, int columns) {
    if (columns <= 0)
        return line;
    std::string out;
    int used = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        auto byte = static_cast<unsigned char>(line[i]);
        std::size_t length = byte < 0x80             ? 1
                             : (byte & 0xE0) == 0xC0 ? 2
                             : (byte & 0xF0) == 0xE0 ? 3
                                                     : 4;
        length = std::min(length, line.size() - i);
        auto decoded = BitmapFont::decodeUtf8(std::string_view(line).substr(i, length));
        int width = decoded.size() == 1 ? displayWidth(decoded[0]) : 1;
        // Characters go in whole or not at all: with 5 columns and three wide characters, two use
        // 4 and the third would need 6, so the result stops at 4.
        if (used + width > columns)
            break;
        used += width;
        out.append(line, i, length);
        i += length;
    }
    return out;
}

int TerminalView::terminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool TerminalView::pressOk() {
    // The shared pointer keeps the button alive through the click, even if a click handler
    // disposes of the screen and so triggers detach.
    auto ok = _ok.lock();
    if (!ok || !attached() || !tipShown())
        return false;
    ok->fireClick();
    return true;
}

bool TerminalView::pollInput(int fd) {
    bool pressed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The zero timeout makes poll return at once, so read is reached only with POLLIN set. At
        // end of input read returns 0, which ends the loop.
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
            break;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n' && pressOk())
                pressed = true;
        }
    }
    return pressed;
}

} // namespace velmor::ui
