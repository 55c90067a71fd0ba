#pragma once
// One record of a pack's binary index: which bundle holds an asset, and under which name.
//
// The texts are views into the index bytes that the resource manager keeps until DestroyAll,
// so a record is valid as long as it is registered. A caller that assigns a field must point
// it at text that lives as long.

#include <string_view>

namespace velmor {

class AssetConfig {
public:
    std::string_view Name;     // the asset's name inside its bundle
    std::string_view Path;     // the asset path callers ask for; unique across indexes read
    std::string_view PackPath; // the bundle file, relative to the pack directory
};

} // namespace velmor
