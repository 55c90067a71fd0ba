/*
 * Two linear searches over a package descriptor: one finds a component by name, the other looks
 * for content that format version 1 cannot hold.
 */
#include "ui/UIPackageFormat.h"

namespace velmor::ui {

// The pointer refers into the components vector, so it is valid only while that vector is left
// unchanged.
const ComponentDesc *PackageDesc::find(const std::string &componentName) const {
    for (const auto &component : components) {
        if (component.name == componentName)
            return &component;
    }
    return nullptr;
}

} // namespace velmor::ui

namespace velmor::ui {

bool PackageDesc::needsVersion2() const {
    if (!pictures.empty())
        return true;
    for (const auto &component : components) {
        if (component.scaleMode != ScaleMode::None)
            return true;
        for (const auto &child : component.children) {
            // The whole colour counts, not its alpha: 0x00FFFFFF still asks for version 2.
            if (child.kind == ChildKind::Image ||
                (child.kind == ChildKind::ProgressBar && child.titleColor != 0))
                return true;
        }
    }
    return false;
}

} // namespace velmor::ui
