#pragma once
// A data asset holding one animation curve for scripts to evaluate. A new one rises straight
// from 0 to 1 over one unit of time.

#include "bind/Object.h"
#include "engine/AnimationCurve.h"

namespace velmor {

class ZebAnimationCurve {
public:
    ZebAnimationCurve()
        : animationCurve({engine::Keyframe{0, 0, 0, 1}, engine::Keyframe{1, 1, 1, 0}}) {}

    engine::AnimationCurve animationCurve;
};

} // namespace velmor
