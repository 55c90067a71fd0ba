#pragma once
// What the static voice, picture and device classes reach at run time: the component that hosts
// their frame-stepped tasks (the application component, whose frame loop also
// holds the screen), the engine's download object and the device services. The application installs
// it once at start-up; tests install their own.
//
// Main thread only. Members left empty make the operations that need them fail with an error
// (a script error for a script's call).

namespace velmor::engine {
class Component;
class Downloader;
class LocationService;
class Microphone;
} // namespace velmor::engine

namespace velmor {

struct SocialHost {
    engine::Component *tasks = nullptr;
    engine::Downloader *downloads = nullptr;
    engine::Microphone *microphone = nullptr;
    engine::LocationService *location = nullptr;

    static SocialHost &current();
    static void install(SocialHost host);

    // Checked accessors: throw std::runtime_error naming what is missing.
    engine::Component &taskHost() const;
    engine::Downloader &downloader() const;
};

} // namespace velmor
