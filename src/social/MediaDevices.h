#pragma once
// The desktop build's microphone and location service, made from the provisioned settings:
// "microphone_wav" (a PCM WAV file the microphone plays back as its input; without it there is no
// microphone) and "location" ({"enabled", "latitude", "longitude"}; without it location services
// are disabled). install() points SocialHost at them, the application component and the
// download object.
//
// Main thread only. The object must outlive every use of SocialHost.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace velmor::engine {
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

    explicit MediaDevices(const nlohmann::json &settings);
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
