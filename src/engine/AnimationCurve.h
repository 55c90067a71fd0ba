#pragma once
// An animation curve: keys of (time, value, in-tangent, out-tangent), evaluated with cubic
// Hermite segments between neighbouring keys and held flat before the first and after the last.

#include <vector>

namespace velmor::engine {

struct Keyframe {
    float time = 0;
    float value = 0;
    float inTangent = 0;
    float outTangent = 0;
};

class AnimationCurve {
public:
    AnimationCurve() = default;
    explicit AnimationCurve(std::vector<Keyframe> keys);

    // Inserts the key in time order; returns its index.
    int AddKey(Keyframe key);
    const std::vector<Keyframe> &keys() const { return _keys; }
    int length() const { return static_cast<int>(_keys.size()); }

    // 0 for a curve without keys.
    float Evaluate(float time) const;

private:
    std::vector<Keyframe> _keys;
};

} // namespace velmor::engine
