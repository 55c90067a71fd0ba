#pragma once
// Steps the scripts' per-frame beats: UpdateBeat with the frame time and the unscaled frame
// time (then frees released references), LateUpdateBeat (then one incremental collector step),
// and FixedUpdateBeat with the fixed time step. A beat is a global table called as a function
// (its __call).
//
// The beats are looked up by name at every step, so content that defines its own beat tables
// in its main script is stepped from then on. Making the driver throws LuaError
// "Lua table {0} not exists" when a beat is missing; one that goes missing later is reported
// once (and again after it came back and went again); so is one that is a table without __call.
// A script error in a beat is reported and the frame goes on.

#include "bind/LuaState.h"

#include <initializer_list>

namespace velmor::bind {

class BeatDriver {
public:
    static constexpr const char *UPDATE_BEAT = "UpdateBeat";
    static constexpr const char *LATE_UPDATE_BEAT = "LateUpdateBeat";
    static constexpr const char *FIXED_UPDATE_BEAT = "FixedUpdateBeat";
    static constexpr const char *UNCALLABLE_TABLE = "Lua table {0} cannot be called (no __call)";

    explicit BeatDriver(LuaState &state);

    void update(double deltaTime, double unscaledDeltaTime);
    void lateUpdate();
    void fixedUpdate(double fixedDeltaTime);

private:
    struct Beat {
        const char *name;
        bool reportedMissing = false;
        bool reportedUncallable = false;
    };
    // Calls the beat with the numbers given; false when it is missing.
    bool step(Beat &beat, std::initializer_list<double> args);

    LuaState &_state;
    Beat _update{UPDATE_BEAT}, _late{LATE_UPDATE_BEAT}, _fixed{FIXED_UPDATE_BEAT};
};

} // namespace velmor::bind
