#pragma once
// An object template loaded from a bundle: the description of a scene object (its name, its
// local position, rotation and scale, and its children), from which copies are made in a
// scene. The payload is a small JSON document (docs/bundle.md, "Object templates"). Handed
// around as std::shared_ptr<BundleObjectTemplate>.

#include "engine/GameObject.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::engine {

class Scene;

class BundleObjectTemplate {
public:
    // Deeper nesting is refused as damage, not followed.
    static constexpr int MAX_DEPTH = 64;

    // Nothing, with the reason in `error`, when the bytes are not a template description.
    static std::optional<BundleObjectTemplate> parse(const std::vector<uint8_t> &bytes,
                                                     std::string &error);

    // Creates the object and its children in `scene` (the children parented to it); the root's
    // parent is `parent`.
    GameObject &instantiate(Scene &scene, GameObject *parent = nullptr) const;

    std::string name;
    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale{1, 1, 1};
    std::vector<BundleObjectTemplate> children;
};

} // namespace velmor::engine
