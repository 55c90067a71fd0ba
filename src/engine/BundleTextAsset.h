#pragma once
// A binary text asset loaded from a bundle: its name and its bytes, which scripts read as
// `bytes` (the raw bytes) or `text` (the same bytes taken as UTF-8). Handed around as
// std::shared_ptr<BundleTextAsset>.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::engine {

class BundleTextAsset {
public:
    BundleTextAsset(std::string assetName, std::vector<uint8_t> content)
        : name(std::move(assetName)), bytes(std::move(content)) {}

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }

    std::string name;
    std::vector<uint8_t> bytes;
};

} // namespace velmor::engine
