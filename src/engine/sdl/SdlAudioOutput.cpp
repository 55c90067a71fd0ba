#include "engine/sdl/SdlAudioOutput.h"

#include "engine/Debug.h"

#include "engine/sdl/SdlLibrary.h"

#include "engine/sdl/SdlApi.h"

namespace velmor::engine {

std::shared_ptr<SdlAudioOutput> SdlAudioOutput::open(std::string *error) {
    auto fail = [error](const char *what, bool withReason = true) {
        if (error) {
            std::string reason = withReason ? sdl::lastError() : "";
            *error = reason.empty() ? what : std::string(what) + ": " + reason;
        }
        return std::shared_ptr<SdlAudioOutput>();
    };
    if (!sdl::acquire(SDL_INIT_AUDIO))
        return fail("no audio driver");
    const char *driver = sdl::api().GetCurrentAudioDriver();
    std::shared_ptr<SdlAudioOutput> output(new SdlAudioOutput(FREQUENCY, driver ? driver : ""));
    // A driver that lists no device has none to open; trying anyway only prints the sound
    // library's own complaints. (-1: the driver cannot list, so opening is the only test.)
    if (sdl::api().GetNumAudioDevices(0) == 0)
        return fail("no sound device", false);
    SDL_AudioSpec want{};
    want.freq = FREQUENCY;
    want.format = AUDIO_F32SYS;
    want.channels = AudioMixer::CHANNELS;
    want.samples = BUFFER_FRAMES;
    want.callback = &SdlAudioOutput::pull;
    want.userdata = output.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes, so the mixer's format holds.
    output->_device = sdl::api().OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // Without a device the output goes away again, and with it SDL audio.
    if (output->_device == 0)
        return fail("no sound device");
    sdl::api().PauseAudioDevice(output->_device, 0);
    return output;
}

SdlAudioOutput::~SdlAudioOutput() {
    // Closing waits for the device's thread, so nothing pulls from the mixer afterwards.
    if (_device)
        sdl::api().CloseAudioDevice(_device);
    sdl::release(SDL_INIT_AUDIO);
}

void SdlAudioOutput::pull(void *self, std::uint8_t *stream, int bytes) {
    auto *output = static_cast<SdlAudioOutput *>(self);
    auto frames = static_cast<std::size_t>(bytes) / (sizeof(float) * AudioMixer::CHANNELS);
    output->_mixer.mix(reinterpret_cast<float *>(stream), frames);
    output->_framesPlayed += frames;
}

std::shared_ptr<AudioOutput> openAudioOutput() {
    std::string error;
    if (auto output = SdlAudioOutput::open(&error))
        return output;
    Debug::Log("audio: " + error + "; playing without sound");
    return nullptr;
}

} // namespace velmor::engine
