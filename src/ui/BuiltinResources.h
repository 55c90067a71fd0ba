#pragma once
// Resources compiled into the program: the update screen's and the debug console's UI packages
// and whatever else lies under content/embed/ at build time. They are named like the assets of
// the embedded pack without their extension ("base/embed/ui/Hotupdate_fui"), which is the name
// the UI package loader falls back to.
//
// The compiled-in table is constant; an instance may add its own entries on top (a start-up
// hook, a test), which win over compiled-in ones of the same name.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ui {

struct EmbeddedResource {
    const char *name;
    const std::uint8_t *data;
    std::size_t size;
};

// The table generated at build time from content/embed/ (see src/ui/CMakeLists.txt).
std::span<const EmbeddedResource> embeddedResources();

class BuiltinResources {
public:
    // With withCompiledIn false only added entries are found (tests of the fallback order).
    explicit BuiltinResources(bool withCompiledIn = true) : _withCompiledIn(withCompiledIn) {}

    std::optional<std::span<const std::uint8_t>> find(std::string_view name) const;
    void add(std::string name, std::vector<std::uint8_t> bytes);
    std::vector<std::string> names() const;

    static constexpr std::string_view EMBED_PREFIX = "base/embed/";

private:
    bool _withCompiledIn;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> _added;
};

} // namespace velmor::ui
