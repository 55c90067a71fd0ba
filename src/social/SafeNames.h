#pragma once
// Checks on names that scripts hand in and that become files in the persistent data directory:
// such a name must never reach a path outside it.

#include <string_view>

namespace velmor {

class SafeNames {
public:
    // One file name: not empty, not "." or "..", no path separator, no NUL.
    static bool isPlainName(std::string_view name);
    // A relative path below a directory: not empty, not absolute, no "." or ".." component, no
    // empty component, no NUL.
    static bool isInside(std::string_view relative);
};

} // namespace velmor
