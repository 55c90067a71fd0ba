#include "social/MediaDevices.h"

#include "engine/Clock.h"
#include "engine/LocationService.h"
#include "engine/Microphone.h"
#include "social/SocialHost.h"

#include <nlohmann/json.hpp>

namespace velmor {

namespace {

std::unique_ptr<engine::Microphone> makeMicrophone(const nlohmann::json &settings) {
    auto wav = settings.find(MediaDevices::MICROPHONE_KEY);
    if (wav == settings.end() || !wav->is_string() || wav->get<std::string>().empty())
        return std::make_unique<engine::NoMicrophone>();
    return std::make_unique<engine::CaptureMicrophone>(
        std::make_shared<engine::SystemClock>(),
        std::make_unique<engine::WavFileSource>(wav->get<std::string>()));
}

std::unique_ptr<engine::LocationService> makeLocation(const nlohmann::json &settings) {
    auto location = settings.find(MediaDevices::LOCATION_KEY);
    if (location == settings.end() || !location->is_object())
        return std::make_unique<engine::FixedLocationService>(false, 0, 0);
    auto number = [&](const char *key) {
        auto value = location->find(key);
        return value != location->end() && value->is_number() ? value->get<double>() : 0.0;
    };
    auto enabled = location->find("enabled");
    bool on = enabled == location->end() || (enabled->is_boolean() && enabled->get<bool>());
    return std::make_unique<engine::FixedLocationService>(on, number("latitude"),
                                                          number("longitude"));
}

} // namespace

MediaDevices::MediaDevices(const nlohmann::json &settings)
    : _microphone(makeMicrophone(settings.is_object() ? settings : nlohmann::json::object())),
      _location(makeLocation(settings.is_object() ? settings : nlohmann::json::object())) {}

MediaDevices::~MediaDevices() = default;

void MediaDevices::install(engine::Component &applicationComponent,
                           engine::Downloader &downloads) const {
    SocialHost host;
    host.tasks = &applicationComponent;
    host.downloads = &downloads;
    host.microphone = _microphone.get();
    host.location = _location.get();
    SocialHost::install(host);
}

} // namespace velmor
