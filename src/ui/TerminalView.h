#pragma once
// The update screen on a console. Attached to the screen ("ui://Hotupdate/Version"), it follows
// the status line "tex_info", the progress bar "pb_progress" and the tip "tex_tip":
// - plain output (not a terminal): one line per change, exactly
//   "update: status <text>", "update: progress <0-100>", "update: tip <text>" (a tip when its
//   text changes or it comes up again after OK took it down);
// - a terminal: one live line, redrawn in place on every change, and ended with a line break
//   when the screen goes (disposed of, or another attached), so later output starts on a line
//   of its own.
// A blank status prints no line: a fresh screen (a restart shows one) has nothing to say yet.
// Enter pressed while the tip shows presses its OK button "btn_ok".
//
// Main thread only; input is polled without blocking, once per frame.

#include "ui/GComponent.h"

#include <memory>
#include <ostream>
#include <string>

namespace velmor::ui {

class GButton;
class GProgressBar;
class GTextField;

class TerminalView {
public:
    static constexpr int LIVE_BAR_WIDTH = 20;
    static constexpr int TIP_PAGE = 1;

    TerminalView(std::ostream &out, bool liveLine) : _out(out), _live(liveLine) {}
    ~TerminalView();
    TerminalView(const TerminalView &) = delete;
    TerminalView &operator=(const TerminalView &) = delete;

    static bool isTerminal(int fd);
    // The terminal's width in columns, 0 when fd is not a terminal.
    static int terminalColumns(int fd);
    // The live line is cut to this width (0: not cut).
    void setColumns(int columns) { _columns = columns; }

    // The longest start of a line that fits the columns (wide characters take two).
    static std::string fitColumns(const std::string &line, int columns);
    static int displayWidth(char32_t c);

    // Follows this screen from now on (detaching from an earlier one). Values that differ from
    // the last ones shown are shown at once.
    void attach(const std::shared_ptr<GComponent> &screen);
    void detach();
    bool attached() const;

    // Reads what is waiting on fd; each Enter presses OK while the tip shows. True when OK was
    // pressed. Returns false at once when nothing is waiting.
    bool pollInput(int fd);
    // Presses OK when the tip shows; false otherwise.
    bool pressOk();

    // The progress as shown: the bar's value clamped to 0..100 and rounded down.
    static int shownProgress(double value);

private:
    void statusChanged();
    void progressChanged();
    void tipSet();
    void tipStateChanged();
    bool tipShown() const;
    void drawLive();
    static std::string oneLine(const std::string &text);

    std::ostream &_out;
    bool _live;
    std::weak_ptr<GComponent> _screen;
    std::weak_ptr<GTextField> _status, _tip;
    std::weak_ptr<GProgressBar> _progress;
    std::weak_ptr<GButton> _ok;
    std::weak_ptr<Controller> _state;
    int _statusListener = 0, _progressListener = 0, _tipListener = 0, _stateListener = 0;
    int _disposedListener = 0;

    std::string _shownStatus, _shownTip;
    int _shownProgress = 0;
    bool _tipHidden = true; // the tip was down since its last line
    bool _liveLineOpen = false;
    int _columns = 0;
};

} // namespace velmor::ui
