#pragma once
// One reading of the device location for scripts: callback(true, latitude, longitude) in degrees,
// or callback(false, 0, 0) when location is disabled, the service fails or it is still starting
// after MAX_WAITS one-second waits.
//
// Main thread only; the reading runs as a task on the application component.

#include "engine/Task.h"

#include <functional>

namespace velmor {

class GPSAddress {
public:
    using Callback = std::function<void(bool ok, double latitude, double longitude)>;

    static constexpr float DESIRED_ACCURACY_METRES = 10;
    static constexpr float UPDATE_DISTANCE_METRES = 10;
    static constexpr int MAX_WAITS = 8;
    static constexpr double WAIT_SECONDS = 1;

    static bool IsGPSEnable();
    static void LocalAddress(Callback callback);
    static engine::Task StartGPS(Callback callback);
};

} // namespace velmor
