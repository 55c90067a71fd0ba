#pragma once

#include <cstdint>

namespace velmor::client {

// How a FilePack20 is used; only Read can unpack.
enum class PackMode : int32_t { Write = 0, Read = 1 };

} // namespace velmor::client
