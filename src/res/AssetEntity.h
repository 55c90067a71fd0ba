#pragma once
// One loaded asset. Obj is null when the bundle held no asset of the record's name and type;
// that null is remembered until the path is released.

#include <memory>
#include <optional>
#include <string>

namespace velmor::engine {
class BundleObject;
}

namespace velmor {

class AssetEntity {
public:
    std::string Path;
    std::string PackPath;
    std::shared_ptr<engine::BundleObject> Obj;
    // No value and the empty text both mean "in no group", but they are different names when
    // a load compares groups.
    std::optional<std::string> GroupName;
};

} // namespace velmor
