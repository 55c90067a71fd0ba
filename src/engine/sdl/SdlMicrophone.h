#pragma once
// The microphone through SDL capture: the default capture device records mono float samples at
// the rate the script asks for (SDL converts), queued by SDL and written into the clip whenever
// the recording is looked at (isRecording, position, end, poll).
//
// Main thread only.

#include "engine/Microphone.h"
#include "engine/sdl/ClipRecorder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

class SdlMicrophone : public Microphone {
public:
    static constexpr int BUFFER_FRAMES = 1024;

    // Null (and the reason in *error) when SDL finds no capture device.
    static std::unique_ptr<SdlMicrophone> open(std::string *error = nullptr);
    ~SdlMicrophone() override;
    SdlMicrophone(const SdlMicrophone &) = delete;
    SdlMicrophone &operator=(const SdlMicrophone &) = delete;

    std::vector<std::string> devices() const override { return _devices; }
    // Null also when the device refuses to open (one warning).
    AudioClipPtr start(bool loop, int lengthSeconds, int frequency) override;
    void end() override;
    bool isRecording() override;
    int position() override;

    // Moves what the device captured so far into the clip.
    void poll();

private:
    explicit SdlMicrophone(std::vector<std::string> devices) : _devices(std::move(devices)) {}
    void closeDevice();

    std::vector<std::string> _devices;
    ClipRecorder _recorder;
    std::uint32_t _device = 0;
    std::vector<float> _block;
};

} // namespace velmor::engine
