/*
 * Builds the download, microphone and location objects from the settings and lends them to
 * SocialHost. The constructor chooses each implementation and checks the settings; nothing is
 * visible to the social features until install() is called. This object keeps ownership, so
 * SocialHost holds plain pointers that the destructor must withdraw.
 */
#include "shell/DeviceServices.h"

#include "social/SocialHost.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmor::shell {

DeviceServices::DeviceServices(const nlohmann::json &settings, std::shared_ptr<engine::Clock> clock,
                               std::shared_ptr<engine::MainThreadQueue> mainThread)
    : _downloads(std::make_unique<engine::CurlDownloader>(std::move(mainThread))) {
    if (auto wav = settings.find("microphone_wav"); wav != settings.end()) {
        if (!wav->is_string())
            throw std::invalid_argument("\"microphone_wav\" must be a file path");
        _microphone = std::make_unique<engine::CaptureMicrophone>(
            std::move(clock), std::make_unique<engine::WavFileSource>(wav->get<std::string>()));
    } else {
        _microphone = std::make_unique<engine::NoMicrophone>();
    }
    bool enabled = false;
    double latitude = 0, longitude = 0;
    if (auto loc = settings.find("location"); loc != settings.end()) {
        if (!loc->is_object())
            throw std::invalid_argument("\"location\" must be an object");
        // A missing coordinate reads as 0, while one that is present but not a number throws with
        // its full key name.
        auto number = [&](const char *key) {
            auto it = loc->find(key);
            if (it == loc->end())
                return 0.0;
            if (!it->is_number())
                throw std::invalid_argument(std::string("\"location.") + key +
                                            "\" must be a number");
            return it->get<double>();
        };
        auto on = loc->find("enabled");
        enabled = on != loc->end() && on->is_boolean() && on->get<bool>();
        latitude = number("latitude");
        longitude = number("longitude");
    }
    _location = std::make_unique<engine::FixedLocationService>(enabled, latitude, longitude);
}

DeviceServices::~DeviceServices() {
    // Runs before the members are destroyed, so SocialHost is emptied while the objects it points
    // to still exist.
    SocialHost::install({});
}

void DeviceServices::install(engine::Component &taskHost) {
    // `taskHost` is borrowed as well and must stay alive for as long as it is installed.
    SocialHost::install({&taskHost, _downloads.get(), _microphone.get(), _location.get()});
}

} // namespace velmor::shell
