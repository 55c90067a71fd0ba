#pragma once
// The desktop counterpart of the platform bridge: no fields, no behaviour.

#include "engine/Component.h"

namespace velmor {

class PlatformWindows : public engine::Component {};

} // namespace velmor
