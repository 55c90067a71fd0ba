#pragma once
// The bridge to the host activity of the Android side: methods called by name with plain values.
// The desktop build has none (a null pointer where one would be); tests plug in a fake. Replies
// that come later arrive as engine messages (Scene::sendMessage), posted to the main thread when
// the host answers from a thread of its own.
//
// Main thread only.

#include <string>
#include <variant>
#include <vector>

namespace velmor::engine {

// A plain value crossing the bridge: nothing, an int (boxed integer), a float or a string.
using BridgeValue = std::variant<std::monostate, int, float, std::string>;

class HostActivity {
public:
    virtual ~HostActivity() = default;
    // Calls the activity's method; a method without a result gives std::monostate.
    virtual BridgeValue call(const std::string &method, const std::vector<BridgeValue> &args) = 0;
};

} // namespace velmor::engine
