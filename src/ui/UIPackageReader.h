#pragma once
// Decodes a UI package descriptor (docs/ui-package.md). Descriptors arrive in content packs, so
// every length and enum is checked; malformed input raises UIPackageError, never a crash.

#include "ui/UIPackageFormat.h"

#include <cstdint>
#include <span>
#include <stdexcept>

namespace velmor::ui {

class UIPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UIPackageReader {
public:
    static constexpr char MAGIC[4] = {'V', 'U', 'I', 'P'};
    static constexpr std::uint16_t FORMAT_VERSION = 1;

    static PackageDesc read(std::span<const std::uint8_t> bytes);
};

} // namespace velmor::ui
