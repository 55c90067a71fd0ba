#include "ui/TerminalView.h"

#include "ui/GButton.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"

#include <cmath>
#include <poll.h>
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
    auto status = screen->getChildAs<GTextField>("tex_info");
    auto progress = screen->getChildAs<GProgressBar>("pb_progress");
    auto tip = screen->getChildAs<GTextField>("tex_tip");
    auto state = screen->getController("state");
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
    if (tip && tipShown() && tip->text() != _shownTip)
        tipSet();
    if (_live)
        drawLive();
}

void TerminalView::detach() {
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
    _shownStatus = status->text();
    if (_live)
        drawLive();
    else
        _out << "update: status " << oneLine(_shownStatus) << "\n" << std::flush;
}

void TerminalView::progressChanged() {
    auto progress = _progress.lock();
    if (!progress)
        return;
    int shown = shownProgress(progress->value());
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
    _shownTip = tip->text();
    if (_live)
        drawLive();
    else
        _out << "update: tip " << oneLine(_shownTip) << "\n" << std::flush;
}

void TerminalView::tipStateChanged() {
    if (_live)
        drawLive();
}

bool TerminalView::tipShown() const {
    auto state = _state.lock();
    return state && state->selectedIndex() == TIP_PAGE;
}

void TerminalView::drawLive() {
    int filled = _shownProgress * LIVE_BAR_WIDTH / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(LIVE_BAR_WIDTH - filled), '-');
    // Carriage return and erase-to-end keep the whole screen on one line.
    _out << "\r\x1b[K" << oneLine(_shownStatus) << " [" << bar << "] " << _shownProgress << "%";
    if (tipShown())
        _out << "  " << oneLine(_shownTip) << " [Enter: OK]";
    _out << std::flush;
    _liveLineOpen = true;
}

bool TerminalView::pressOk() {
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
