/*
 * Reads a tree of object templates from JSON and builds scene objects from it. parse() decodes the
 * text and hands the root to readNode(), which checks one node and calls itself for the children;
 * the first error rejects the whole tree. instantiate() walks the finished tree in the same order,
 * parent before children, and leaves the template unchanged, so it can be used repeatedly.
 */
#include "engine/BundleObjectTemplate.h"

#include "engine/Scene.h"

#include <nlohmann/json.hpp>

namespace velmor::engine {
namespace {

using Json = nlohmann::json;

// A missing key counts as success and leaves the caller's defaults in place. A key that is present
// must have exactly n numbers: a "rotation" of three values is an error, not a partial update.
bool readFloats(const Json &node, const char *key, float *out, size_t n, std::string &error) {
    auto it = node.find(key);
    if (it == node.end())
        return true;
    if (!it->is_array() || it->size() != n) {
        error =
            std::string("\"") + key + "\" must be an array of " + std::to_string(n) + " numbers";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!(*it)[i].is_number()) {
            error = std::string("\"") + key + "\" must hold numbers";
            return false;
        }
        out[i] = (*it)[i].get<float>();
    }
    return true;
}

bool readNode(const Json &node, BundleObjectTemplate &out, int depth, std::string &error) {
    // The root has depth 0, so children may nest MAX_DEPTH levels below it. This bounds the
    // recursion here and, for parsed templates, in instantiate().
    if (depth > BundleObjectTemplate::MAX_DEPTH) {
        error = "templates nested too deep";
        return false;
    }
    if (!node.is_object()) {
        error = "a template must be a JSON object";
        return false;
    }
    auto name = node.find("name");
    if (name == node.end() || !name->is_string()) {
        error = "a template needs a \"name\" string";
        return false;
    }
    out.name = name->get<std::string>();
    // Defaults for absent keys: no offset, no rotation and a scale of 1.
    float p[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    if (!readFloats(node, "position", p, 3, error) || !readFloats(node, "rotation", r, 4, error) ||
        !readFloats(node, "scale", s, 3, error))
        return false;
    out.localPosition = {p[0], p[1], p[2]};
    out.localRotation = {r[0], r[1], r[2], r[3]};
    out.localScale = {s[0], s[1], s[2]};
    auto children = node.find("children");
    if (children == node.end())
        return true;
    if (!children->is_array()) {
        error = "\"children\" must be an array";
        return false;
    }
    for (const Json &child : *children) {
        BundleObjectTemplate c;
        // A child is read completely before it joins its parent, and a bad one at any level fails
        // all the levels above it.
        if (!readNode(child, c, depth + 1, error))
            return false;
        out.children.push_back(std::move(c));
    }
    return true;
}

} // namespace

std::optional<BundleObjectTemplate> BundleObjectTemplate::parse(const std::vector<uint8_t> &bytes,
                                                                std::string &error) {
    // The last argument turns exceptions off, so malformed text gives a discarded value, which is
    // tested next.
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    BundleObjectTemplate root;
    if (!readNode(doc, root, 0, error))
        return std::nullopt;
    return root;
}

// Returns the new root object; its descendants are reached through the scene's parent links. A
// null parent is passed on as it is.
GameObject &BundleObjectTemplate::instantiate(Scene &scene, GameObject *parent) const {
    GameObject &object = scene.createGameObject(name);
    object.setParent(parent);
    // Assigned after setParent(), so the template's own values are the last ones written.
    object.localPosition = localPosition;
    object.localRotation = localRotation;
    object.localScale = localScale;
    // The recursion passes this object's address on, so the reference from createGameObject() has
    // to stay valid while further objects are created.
    for (const auto &child : children)
        child.instantiate(scene, &object);
    return object;
}

} // namespace velmor::engine
