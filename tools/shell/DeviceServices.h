#pragma once
// The device services the shell provides to the social features, made from the provisioned
// settings: the download object, the microphone ("microphone_wav": a WAV file as the capture
// source; none without it) and the location service ("location": a fixed position; disabled
// without it). install() hands them, with the application component as task host, to
// SocialHost.
//
// Main thread only; lives as long as the frame loop.

#include "engine/Clock.h"
#include "engine/CurlDownloader.h"
#include "engine/LocationService.h"
#include "engine/MainThreadQueue.h"
#include "engine/Microphone.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace velmor::engine {
class Component;
}

namespace velmor::shell {

class DeviceServices {
public:
    // Throws std::invalid_argument for a setting of the wrong shape.
    DeviceServices(const nlohmann::json &settings, std::shared_ptr<engine::Clock> clock,
                   std::shared_ptr<engine::MainThreadQueue> mainThread);
    ~DeviceServices();

    void install(engine::Component &taskHost);
    engine::CurlDownloader &downloads() const { return *_downloads; }

private:
    std::unique_ptr<engine::CurlDownloader> _downloads;
    std::unique_ptr<engine::Microphone> _microphone;
    std::unique_ptr<engine::LocationService> _location;
};

} // namespace velmor::shell
