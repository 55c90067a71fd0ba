#include "ui/UIPackageFormat.h"

namespace velmor::ui {

const ComponentDesc *PackageDesc::find(const std::string &componentName) const {
    for (const auto &component : components) {
        if (component.name == componentName)
            return &component;
    }
    return nullptr;
}

} // namespace velmor::ui
