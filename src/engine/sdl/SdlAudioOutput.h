#pragma once
// Sound through SDL: the scene's audio sources mixed (AudioMixer) into the default playback
// device. open() gives null when there is no device (a server, CI); the caller then keeps the
// null backend (no output on the loop), where sources only keep their state.
//
// Main thread only, apart from the device's own thread that pulls mixed samples.

#include "engine/AudioOutput.h"
#include "engine/sdl/AudioMixer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velmor::engine {

class SdlAudioOutput : public AudioOutput {
public:
    static constexpr int FREQUENCY = 48000;
    static constexpr int BUFFER_FRAMES = 1024;

    // Null (and the reason in *error) when SDL has no playback device.
    static std::shared_ptr<SdlAudioOutput> open(std::string *error = nullptr);
    ~SdlAudioOutput() override;
    SdlAudioOutput(const SdlAudioOutput &) = delete;
    SdlAudioOutput &operator=(const SdlAudioOutput &) = delete;

    void sourceChanged(AudioSource &source) override { _mixer.sourceChanged(source); }
    void playOneShot(AudioSource &source, const AudioClipPtr &clip, float volume) override {
        _mixer.playOneShot(source, clip, volume);
    }
    void sourceDestroyed(AudioSource &source) override { _mixer.sourceDestroyed(source); }

    const AudioMixer &mixer() const { return _mixer; }
    // The SDL audio driver in use ("pulseaudio", "alsa", "dummy", ...).
    const std::string &driver() const { return _driver; }
    // Frames the device has pulled so far (any thread).
    std::uint64_t framesPlayed() const { return _framesPlayed.load(); }

private:
    SdlAudioOutput(int frequency, std::string driver)
        : _mixer(frequency), _driver(std::move(driver)) {}
    static void pull(void *self, std::uint8_t *stream, int bytes);

    AudioMixer _mixer;
    std::string _driver;
    std::uint32_t _device = 0;
    std::atomic<std::uint64_t> _framesPlayed{0};
};

// The shell's choice: SDL sound when a device opens, else null (the null backend) with one log
// line saying why.
std::shared_ptr<AudioOutput> openAudioOutput();

} // namespace velmor::engine
