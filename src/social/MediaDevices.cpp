/*
 * Turns two JSON settings into a microphone and a location service, and hands them to SocialHost.
 * The constructor validates and builds both devices, so a bad setting throws before an object
 * exists. install() then passes plain pointers to them, while ownership stays with this object.
 */
#include "social/MediaDevices.h"

#include "engine/Clock.h"
#include "engine/LocationService.h"
#include "engine/Microphone.h"
#include "social/SocialHost.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace velmor {

namespace {

std::unique_ptr<engine::Microphone> makeMicrophone(const nlohmann::json &settings,
                                                   std::shared_ptr<engine::Clock> clock) {
    auto wav = settings.find(MediaDevices::MICROPHONE_KEY);
    if (wav == settings.end())
        return std::make_unique<engine::NoMicrophone>();
    if (!wav->is_string() || wav->get_ref<const std::string &>().empty())
        throw std::invalid_argument("\"microphone_wav\" must be a file path");
    if (!clock)
        clock = std::make_shared<engine::SystemClock>();
    return std::make_unique<engine::CaptureMicrophone>(
        std::move(clock), std::make_unique<engine::WavFileSource>(wav->get<std::string>()));
}

std::unique_ptr<engine::LocationService> makeLocation(const nlohmann::json &settings) {
    auto location = settings.find(MediaDevices::LOCATION_KEY);
    if (location == settings.end())
        return std::make_unique<engine::FixedLocationService>(false, 0, 0);
    if (!location->is_object())
        throw std::invalid_argument("\"location\" must be an object");
    // A missing coordinate gives 0, while one of another type, such as the text "48.1", throws
    // with its key in the message.
    auto number = [&](const char *key) {
        auto value = location->find(key);
        if (value == location->end())
            return 0.0;
        if (!value->is_number())
            throw std::invalid_argument(std::string("\"location.") + key + "\" must be a number");
        return value->get<double>();
    };
    bool on = true;
    if (auto enabled = location->find("enabled"); enabled != location->end()) {
        if (!enabled->is_boolean())
            throw std::invalid_argument("\"location.enabled\" must be true or false");
        on = enabled->get<bool>();
    }
    double latitude = number("latitude");
    double longitude = number("longitude");
    return std::make_unique<engine::FixedLocationService>(on, latitude, longitude);
}

// Settings that are no object, such as JSON null, count as having no entries. The empty object is
// static because a reference to it is returned.
const nlohmann::json &objectOrEmpty(const nlohmann::json &settings) {
    static const nlohmann::json empty = nlohmann::json::object();
    return settings.is_object() ? settings : empty;
}

} // namespace

// The microphone is declared first and so built first: with both settings wrong, its error is the
// one thrown.
MediaDevices::MediaDevices(const nlohmann::json &settings, std::shared_ptr<engine::Clock> clock)
    : _microphone(makeMicrophone(objectOrEmpty(settings), std::move(clock))),
      _location(makeLocation(objectOrEmpty(settings))) {}

MediaDevices::~MediaDevices() = default;

void MediaDevices::install(engine::Component &applicationComponent,
                           engine::Downloader &downloads) const {
    // SocialHost receives raw pointers here, which dangle once this object or either argument is
    // destroyed.
    SocialHost host;
    host.tasks = &applicationComponent;
    host.downloads = &downloads;
    host.microphone = _microphone.get();
    host.location = _location.get();
    SocialHost::install(host);
}

} // namespace velmor
