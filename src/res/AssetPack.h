#pragma once
// The bookkeeping of one bundle: the records that name it and how many loads it has served
// since its count was last reset.

#include "res/AssetConfig.h"

#include <cstdint>
#include <vector>

namespace velmor {

class AssetPack {
public:
    // In reading order; several indexes may name one bundle. The records are owned by the
    // resource manager and live until DestroyAll.
    std::vector<AssetConfig *> AssetList;
    int32_t AlreadyNum = 0;
};

} // namespace velmor
