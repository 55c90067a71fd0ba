/*
 * Takes a single location reading for a callback. LocalAddress reports failure at once when
 * location is off. Otherwise it hands StartGPS to the task host, which starts the service, polls
 * it until it leaves its initializing state or the waits run out, and then reports the outcome.
 */
#include "social/GPSAddress.h"

#include "engine/Component.h"
#include "engine/LocationService.h"
#include "social/SocialHost.h"

namespace velmor {

namespace {

// Empties the caller's variable before the call, so a second report through it does nothing.
void report(GPSAddress::Callback &callback, bool ok, double latitude, double longitude) {
    GPSAddress::Callback call = std::move(callback);
    callback = nullptr;
    if (call)
        call(ok, latitude, longitude);
}

} // namespace

bool GPSAddress::IsGPSEnable() {
    engine::LocationService *location = SocialHost::current().location;
    return location && location->isEnabledByUser();
}

void GPSAddress::LocalAddress(Callback callback) {
    if (!IsGPSEnable()) {
        report(callback, false, 0, 0);
        return;
    }
    SocialHost::current().taskHost().startTask(StartGPS(std::move(callback)));
}

engine::Task GPSAddress::StartGPS(Callback callback) {
    // Checked again because StartGPS is public and can run without LocalAddress's check, and the
    // reference below needs a non-null service.
    if (!IsGPSEnable()) {
        report(callback, false, 0, 0);
        co_return;
    }
    engine::LocationService &location = *SocialHost::current().location;
    location.start(DESIRED_ACCURACY_METRES, UPDATE_DISTANCE_METRES);
    int waits = MAX_WAITS;
    while (location.status() == engine::LocationStatus::Initializing && waits > 0) {
        co_await engine::seconds(WAIT_SECONDS);
        --waits;
    }
    // Out of waits counts as a time-out even when the service has just finished starting.
    if (waits == 0 || location.status() == engine::LocationStatus::Failed) {
        report(callback, false, 0, 0);
        co_return;
    }
    engine::LocationInfo reading = location.lastData();
    report(callback, true, reading.latitude, reading.longitude);
    location.stop();
}

} // namespace velmor
