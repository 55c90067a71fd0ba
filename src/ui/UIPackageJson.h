#pragma once
// The authoring form of a UI package: a JSON document that the build turns into a descriptor
// with UIPackageWriter (docs/ui-package.md, "Source form").

#include "ui/UIPackageFormat.h"

#include <filesystem>
#include <string>

namespace velmor::ui {

class UIPackageJson {
public:
    // Raises UIPackageError naming the offending key on bad input. Picture files named under
    // "pictures" are read from `folder` (the source's own folder), never outside it.
    static PackageDesc parse(const std::string &text, const std::filesystem::path &folder = {});
};

} // namespace velmor::ui
