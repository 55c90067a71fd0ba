/*
 * Judges names by their text alone, without asking the file system; isInside splits at both kinds
 * of slash and applies isPlainName to each component.
 */
#include "social/SafeNames.h"

namespace velmor {

namespace {
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}
} // namespace

bool SafeNames::isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (isSeparator(c) || c == '\0')
            return false;
    return true;
}

bool SafeNames::isInside(std::string_view relative) {
    if (relative.empty() || isSeparator(relative.front()))
        return false;
    std::size_t start = 0;
    // With `<=`, "a/" gets a second round at start 2, whose empty component is refused.
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end]))
            ++end;
        if (!isPlainName(relative.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace velmor
