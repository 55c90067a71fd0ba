#pragma once
// The desktop build's microphone and location service, made from the provisioned settings: the
// one reading of these two settings.
//   "microphone_wav": a PCM WAV file the microphone plays back as its input, at the pace of the
//                     given clock; without it there is no microphone.
//   "location":       {"enabled", "latitude", "longitude"}, a fixed position; "enabled" is true
//                     when left out, the numbers 0. Without it location services are disabled.
// A setting of the wrong shape (a "microphone_wav" that is not a non-empty text, a "location"
// that is not an object, an "enabled" that is not true or false, a coordinate that is not a
// number) throws std::invalid_argument naming the setting, so that the shell refuses to start
// with it instead of running with something else. install() points SocialHost at the devices,
// the application component and the download object.
//
// Main thread only. The object must outlive every use of SocialHost.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace velmor::engine {
class Clock;
class Component;
class Downloader;
class LocationService;
class Microphone;
} // namespace velmor::engine

namespace velmor {

class MediaDevices {
public:
    static constexpr const char *MICROPHONE_KEY = "microphone_wav";
    static constexpr const char *LOCATION_KEY = "location";

    // Without a clock the microphone paces itself by the system's monotonic clock.
    explicit MediaDevices(const nlohmann::json &settings,
                          std::shared_ptr<engine::Clock> clock = nullptr);
    ~MediaDevices();
    MediaDevices(const MediaDevices &) = delete;
    MediaDevices &operator=(const MediaDevices &) = delete;

    engine::Microphone &microphone() const { return *_microphone; }
    engine::LocationService &location() const { return *_location; }

    void install(engine::Component &applicationComponent, engine::Downloader &downloads) const;

private:
    std::unique_ptr<engine::Microphone> _microphone;
    std::unique_ptr<engine::LocationService> _location;
};

} // namespace velmor
