/*
 * Keeps a pointer to the toolkit without owning it, so whoever installs one must uninstall it
 * before destroying it.
 */
#include "lua/UIToolkitHost.h"

#include <stdexcept>

namespace velmor {

namespace {
ui::UIToolkit *installed = nullptr;
}

ui::UIToolkit *UIToolkitHost::current() {
    return installed;
}

void UIToolkitHost::install(ui::UIToolkit *toolkit) {
    installed = toolkit;
}

ui::UIToolkit &UIToolkitHost::toolkit() {
    if (!installed)
        throw std::runtime_error("no UI toolkit installed");
    return *installed;
}

} // namespace velmor
