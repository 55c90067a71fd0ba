/*
 * Keeps a bounded list of log texts and mirrors it in a list view. Open subscribes, builds the
 * view if needed and puts it on the root; each message then passes through onLogMessage into
 * log_list, and refill redraws the view from that list. Close ends the subscription and takes the
 * view off, but keeps both view and lines for the next Open.
 */
#include "log/TestConsole.h"

#include "ui/Controller.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GList.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/UIPackages.h"

namespace velmor {

TestConsole::TestConsole(ui::UIPackages &packages, std::shared_ptr<ui::GRoot> root)
    : _packages(packages), _root(std::move(root)) {}

// The callback captures this, so a console destroyed while open has to unsubscribe first.
TestConsole::~TestConsole() {
    if (_subscription != 0)
        engine::Debug::unsubscribe(_subscription);
}

void TestConsole::Open() {
    if (_open)
        return;
    _open = true;
    // Subscribing comes before build, so messages logged during building are collected too.
    _subscription =
        engine::Debug::subscribe([this](const std::string &text, const std::string &,
                                        engine::LogType type) { onLogMessage(text, type); });
    if (!_built)
        build();
    if (_view && _root) {
        _view->setSize(_root->width(), _root->height());
        _view->setFollowParentSize(true);
        _root->addTopmost(_view);
    }
}

void TestConsole::Close() {
    if (!_open)
        return;
    _open = false;
    engine::Debug::unsubscribe(_subscription);
    // Zero tells the destructor that there is nothing left to unsubscribe.
    _subscription = 0;
    if (_built && _view)
        _view->removeFromParent();
}

// A package or component that cannot be made leaves the console collecting without a view; the
// toolkit has logged why, and the next Open tries again.
void TestConsole::build() {
    if (!_packages.addPackage(PACKAGE_PATH))
        return;
    // The cast gives null both when nothing was created and when the object is not a component.
    _view = std::dynamic_pointer_cast<ui::GComponent>(_packages.createObjectFromURL(VIEW_URL));
    if (!_view)
        return;
    buttonClear = _view->getChildAs<ui::GButton>("btn_clear");
    buttonOpen = _view->getChildAs<ui::GButton>("btn_open");
    list = _view->getChildAs<ui::GList>("list");
    log_controller = _view->getController(CONTROLLER_NAME);
    if (buttonClear)
        buttonClear->setClick([this] { clear(); });
    if (buttonOpen)
        buttonOpen->setClick([this] { toggle(); });
    // Set just after the view exists, so an early return above leaves the next Open free to retry.
    // The refill then shows lines collected before there was a view.
    _built = true;
    refill();
}

void TestConsole::onLogMessage(const std::string &text, engine::LogType type) {
    log_list.push_back(text);
    // This expands the panel of a console that is already open; a closed one gets no messages.
    if (type == engine::LogType::Error && errorAutoOpen) {
        _isOn = true;
        if (log_controller)
            log_controller->setSelectedIndex(PAGE_EXPANDED);
    }
    // One line comes in and at most one goes out: with the limit at 20, the 21st message pushes
    // out the first.
    if (static_cast<int>(log_list.size()) > maxLogCount && !log_list.empty()) {
        log_list.erase(log_list.begin());
    }
    refill();
}

void TestConsole::refill() {
    // The toolkit may log while the list is refilled; those lines are kept but must not start
    // a refill inside this one.
    if (!list || _refilling)
        return;
    _refilling = true;
    // The whole list is rebuilt for each message, with its items going back to the pool for reuse
    // below.
    list->removeChildrenToPool();
    for (const std::string &message : log_list) {
        auto item = std::dynamic_pointer_cast<ui::GComponent>(list->addItemFromPool());
        if (!item)
            continue;
        if (auto field = item->getChildAs<ui::GTextField>(ITEM_TEXT))
            field->setText(message);
    }
    _refilling = false;
}

void TestConsole::clear() {
    log_list.clear();
    refill();
}

void TestConsole::toggle() {
    _isOn = !_isOn;
    if (log_controller)
        log_controller->setSelectedIndex(_isOn ? PAGE_EXPANDED : PAGE_COLLAPSED);
    // Taking the view off and adding it again lets addTopmost place it anew.
    if (_view && _root) {
        _view->removeFromParent();
        _root->addTopmost(_view);
    }
}

} // namespace velmor
