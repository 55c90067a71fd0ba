/*
 * Finds resources by exact name, in the instance's own entries first and then, if enabled, in the
 * compiled-in table.
 */
#include "ui/BuiltinResources.h"

#include <set>

namespace velmor::ui {

// The span is a view, not a copy: for an added entry it is valid until that name is added again or
// the instance is destroyed.
std::optional<std::span<const std::uint8_t>> BuiltinResources::find(std::string_view name) const {
    if (auto it = _added.find(name); it != _added.end()) {
        return std::span<const std::uint8_t>(it->second);
    }
    if (_withCompiledIn) {
        for (const auto &resource : embeddedResources()) {
            if (name == resource.name)
                return std::span<const std::uint8_t>(resource.data, resource.size);
        }
    }
    return std::nullopt;
}

void BuiltinResources::add(std::string name, std::vector<std::uint8_t> bytes) {
    _added[std::move(name)] = std::move(bytes);
}

std::vector<std::string> BuiltinResources::names() const {
    // The set sorts the names and lists an overridden one once.
    std::set<std::string> all;
    for (const auto &[name, bytes] : _added)
        all.insert(name);
    if (_withCompiledIn) {
        for (const auto &resource : embeddedResources())
            all.insert(resource.name);
    }
    return {all.begin(), all.end()};
}

} // namespace velmor::ui
