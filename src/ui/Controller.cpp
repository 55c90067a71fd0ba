/*
 * Keeps the selected page index within the page list and tells listeners about each selection;
 * selecting by name ends in setSelectedIndex.
 */
#include "ui/Controller.h"

#include "engine/Debug.h"

namespace velmor::ui {

Controller::Controller(std::string name, std::vector<std::string> pages, int selectedIndex)
    : _name(std::move(name)), _pages(std::move(pages)) {
    // An index out of range leaves page 0, without a warning.
    if (selectedIndex >= 0 && selectedIndex < pageCount())
        _selectedIndex = selectedIndex;
}

void Controller::setSelectedIndex(int index) {
    if (index < 0 || index >= pageCount()) {
        engine::Debug::LogWarning("controller " + _name + ": no page " + std::to_string(index));
        return;
    }
    // Stored before firing, so listeners already read the new page.
    _selectedIndex = index;
    _onChanged.fire();
}

// Without pages index 0 is invalid, so a static empty string backs the reference.
const std::string &Controller::selectedPage() const {
    static const std::string none;
    return _pages.empty() ? none : _pages[_selectedIndex];
}

void Controller::setSelectedPage(const std::string &pageName) {
    for (int i = 0; i < pageCount(); ++i) {
        if (_pages[i] == pageName) {
            setSelectedIndex(i);
            return;
        }
    }
    engine::Debug::LogWarning("controller " + _name + ": no page " + pageName);
}

} // namespace velmor::ui
