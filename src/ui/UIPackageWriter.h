#pragma once
// Encodes a UI package descriptor (docs/ui-package.md); the content tool and the build-time
// embedding of the built-in packages use it. Values that the format cannot hold (a string longer
// than 65535 bytes, more than 65535 entries, more than 32 controller pages) raise UIPackageError.

#include "ui/UIPackageFormat.h"

#include <cstdint>
#include <vector>

namespace velmor::ui {

class UIPackageWriter {
public:
    static std::vector<std::uint8_t> write(const PackageDesc &package);
};

} // namespace velmor::ui
