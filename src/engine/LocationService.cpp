/*
 * Answers a start request at once, either with a reading at the fixed coordinates or with a Failed
 * status when the service is disabled.
 */
#include "engine/LocationService.h"

#include <chrono>

namespace velmor::engine {

FixedLocationService::FixedLocationService(bool enabled, double latitude, double longitude)
    : _enabled(enabled) {
    _reading.latitude = latitude;
    _reading.longitude = longitude;
}

void FixedLocationService::start(float desiredAccuracy, float updateDistance) {
    ++_starts;
    if (!_enabled) {
        _status = LocationStatus::Failed;
        return;
    }
    _status = _statusOnStart;
    // The accuracy asked for is reported back as the accuracy achieved.
    _reading.horizontalAccuracy = desiredAccuracy;
    using namespace std::chrono;
    _reading.timestamp = duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace velmor::engine
