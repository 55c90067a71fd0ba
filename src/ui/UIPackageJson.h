#pragma once
// The authoring form of a UI package: a JSON document that the build turns into a descriptor
// with UIPackageWriter (docs/ui-package.md, "Source form").

#include "ui/UIPackageFormat.h"

#include <string>

namespace velmor::ui {

class UIPackageJson {
public:
    // Raises UIPackageError naming the offending key on bad input.
    static PackageDesc parse(const std::string &text);
};

} // namespace velmor::ui
