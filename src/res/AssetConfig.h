#pragma once
// One record of a pack's binary index: which bundle holds an asset, and under which name.

#include <string>

namespace velmor {

class AssetConfig {
public:
    std::string Name;     // the asset's name inside its bundle
    std::string Path;     // the asset path callers ask for; unique across all indexes read
    std::string PackPath; // the bundle file, relative to the pack directory
};

} // namespace velmor
