#pragma once
// An on-screen log console for testers: while open it collects the text of every engine log
// message, keeps the most recent ones and lists them over the game's screens, with a button that
// clears the list and one that expands or collapses it. Its UI package is built into the
// program, so it works before any content pack is there.
//
// Main thread only: log messages and button clicks arrive there.

#include "engine/Debug.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::ui {
class Controller;
class GButton;
class GComponent;
class GList;
class GObject;
class GRoot;
class UIPackages;
} // namespace velmor::ui

namespace velmor {

class TestConsole {
public:
    static constexpr int DEFAULT_MAX_LOG_COUNT = 20;
    static constexpr const char *PACKAGE_PATH = "base/embed/ui/DebugLog";
    static constexpr const char *VIEW_URL = "ui://DebugLog/Main";
    static constexpr const char *CONTROLLER_NAME = "log";
    static constexpr const char *ITEM_TEXT = "n0";
    static constexpr int PAGE_COLLAPSED = 0;
    static constexpr int PAGE_EXPANDED = 1;

    TestConsole(ui::UIPackages &packages, std::shared_ptr<ui::GRoot> root);
    ~TestConsole();
    TestConsole(const TestConsole &) = delete;
    TestConsole &operator=(const TestConsole &) = delete;

    int maxLogCount = DEFAULT_MAX_LOG_COUNT;
    bool errorAutoOpen = false;

    void Open();
    void Close();

    bool isOpen() const { return _open; }
    bool isBuilt() const { return _built; }
    bool isOn() const { return _isOn; }
    const std::vector<std::string> &logList() const { return log_list; }
    const std::shared_ptr<ui::GComponent> &view() const { return _view; }

private:
    void onLogMessage(const std::string &text, engine::LogType type);
    void build();
    void refill();
    void clear();
    void toggle();

    ui::UIPackages &_packages;
    std::shared_ptr<ui::GRoot> _root;
    bool _isOn = false;
    std::vector<std::string> log_list;
    std::shared_ptr<ui::GComponent> _view;
    std::shared_ptr<ui::GButton> buttonClear, buttonOpen;
    std::shared_ptr<ui::GList> list;
    std::shared_ptr<ui::Controller> log_controller;
    bool _open = false;
    bool _built = false;
    bool _refilling = false;
    int _subscription = 0;
};

} // namespace velmor
