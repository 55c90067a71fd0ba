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
    // Version 1 packages read as they always did; version 2 adds pictures, design scaling, the
    // bar's percentage and the image kind.
    static constexpr std::uint16_t FORMAT_VERSION = 2;
    static constexpr std::uint16_t OLDEST_VERSION = 1;
    static constexpr std::size_t MAX_PICTURE_BYTES = 8u << 20;

    static PackageDesc read(std::span<const std::uint8_t> bytes);
};

} // namespace velmor::ui
