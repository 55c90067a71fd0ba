// ZebAnimationCurve and the engine's animation curve it holds (Engine.AnimationCurve).
#include "script/Binding.h"

#include "lua/ZebAnimationCurve.h"

#include <memory>

using namespace velmor;
using engine::AnimationCurve;
using engine::Keyframe;

VELMOR_BINDING(ZebAnimationCurve) {
    bind::Class<AnimationCurve>(L, "Engine", "AnimationCurve")
        .ctor([] { return std::make_shared<AnimationCurve>(); })
        .method("Evaluate", &AnimationCurve::Evaluate)
        .method(
            "AddKey",
            [](AnimationCurve &c, float time, float value) {
                return c.AddKey({time, value});
            },
            [](AnimationCurve &c, float time, float value, float in, float out) {
                return c.AddKey({time, value, in, out});
            })
        .readonly("length", &AnimationCurve::length);

    // The curve travels by copy: a script holding it never holds into a freed asset.
    bind::Class<ZebAnimationCurve>(L, "", "ZebAnimationCurve")
        .ctor([] { return std::make_shared<ZebAnimationCurve>(); })
        .property(
            "animationCurve", [](const ZebAnimationCurve &z) { return z.animationCurve; },
            [](ZebAnimationCurve &z, const AnimationCurve &c) { z.animationCurve = c; });
}
