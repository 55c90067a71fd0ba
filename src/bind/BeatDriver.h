#pragma once
// Steps the scripts' per-frame beats: UpdateBeat with the frame time and the unscaled frame
// time (then frees released references), LateUpdateBeat (then one incremental collector step),
// and FixedUpdateBeat with the fixed time step. A beat is called as a function (its __call).
//
// The beat tables are looked up once when the driver is made; a missing one throws LuaError
// "Lua table {0} not exists". A script error in a beat is reported and the frame goes on.

#include "bind/LuaState.h"

namespace velmor::bind {

class BeatDriver {
public:
    static constexpr const char *UPDATE_BEAT = "UpdateBeat";
    static constexpr const char *LATE_UPDATE_BEAT = "LateUpdateBeat";
    static constexpr const char *FIXED_UPDATE_BEAT = "FixedUpdateBeat";

    explicit BeatDriver(LuaState &state);

    void update(double deltaTime, double unscaledDeltaTime);
    void lateUpdate();
    void fixedUpdate(double fixedDeltaTime);

private:
    LuaState &_state;
    LuaFunction _update, _late, _fixed;
};

} // namespace velmor::bind
