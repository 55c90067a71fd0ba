#pragma once
// The per-frame driver: steps the scripts' beats (update, late, fixed) and Engine.Frame
// functions for its Lua client. Added by the client to its own scene object.

#include "bind/BeatDriver.h"
#include "engine/Component.h"

#include <memory>

namespace velmor {

class LuaClient;

class LuaLooper : public engine::Component {
public:
    // Throws bind::LuaError "Lua table {0} not exists" when a beat table is missing.
    explicit LuaLooper(LuaClient &client);

protected:
    void update() override;
    void lateUpdate() override;
    void fixedUpdate() override;

private:
    LuaClient &_client;
    bind::BeatDriver _driver;
};

} // namespace velmor
