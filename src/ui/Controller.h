#pragma once
// A named page switch of a component ("state": page 0 normal, page 1 tip). Children with a gear
// on it show only on their pages.

#include "ui/EventListeners.h"

#include <string>
#include <vector>

namespace velmor::ui {

class Controller {
public:
    Controller(std::string name, std::vector<std::string> pages, int selectedIndex = 0);

    const std::string &name() const { return _name; }
    int pageCount() const { return static_cast<int>(_pages.size()); }
    const std::string &pageName(int index) const { return _pages.at(index); }

    int selectedIndex() const { return _selectedIndex; }
    // An index outside the pages is refused with a warning; the page stays.
    void setSelectedIndex(int index);
    const std::string &selectedPage() const;
    void setSelectedPage(const std::string &pageName);

    // Fired on every selection, also when the page stays the same.
    EventListeners<> &onChanged() { return _onChanged; }

private:
    std::string _name;
    std::vector<std::string> _pages;
    int _selectedIndex = 0;
    EventListeners<> _onChanged;
};

} // namespace velmor::ui
