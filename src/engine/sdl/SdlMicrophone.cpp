/*
 * Records from the default capture device by pulling rather than by callback: start() begins a
 * clip and then opens the device, SDL queues samples, and poll() moves them into the clip. The
 * queries and end() poll first, so they take in what has just arrived. The device closes at end(),
 * or at the poll that fills the clip, while the audio subsystem stays held for the object's whole
 * life.
 */
#include "engine/sdl/SdlMicrophone.h"

#include "engine/Debug.h"

#include "engine/sdl/SdlLibrary.h"

#include "engine/sdl/SdlApi.h"

namespace velmor::engine {

std::unique_ptr<SdlMicrophone> SdlMicrophone::open(std::string *error) {
    if (!sdl::acquire(SDL_INIT_AUDIO)) {
        if (error)
            *error = std::string("no audio driver: ") + sdl::lastError();
        return nullptr;
    }
    std::vector<std::string> names;
    // A driver that cannot list its devices (-1) still has the default one to try.
    int count = sdl::api().GetNumAudioDevices(1);
    if (count < 0)
        names.push_back(CaptureMicrophone::DEVICE_NAME);
    for (int i = 0; i < count; ++i) {
        const char *name = sdl::api().GetAudioDeviceName(i, 1);
        // An empty or missing name still gets an entry, numbered from one: index 0 becomes
        // "Microphone 1".
        names.push_back(name && *name ? name : "Microphone " + std::to_string(i + 1));
    }
    if (names.empty()) {
        if (error)
            *error = "no capture device";
        // No object exists yet whose destructor would give the subsystem back.
        sdl::release(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::unique_ptr<SdlMicrophone>(new SdlMicrophone(std::move(names)));
}

SdlMicrophone::~SdlMicrophone() {
    closeDevice();
    sdl::release(SDL_INIT_AUDIO);
}

void SdlMicrophone::closeDevice() {
    if (_device)
        sdl::api().CloseAudioDevice(_device);
    _device = 0;
}

AudioClipPtr SdlMicrophone::start(bool loop, int lengthSeconds, int frequency) {
    // A recording still running is finished first, so its queued samples go to its own clip and
    // not the new one.
    end();
    AudioClipPtr clip = _recorder.begin(loop, lengthSeconds, frequency);
    if (!clip)
        return nullptr;
    SDL_AudioSpec want{};
    want.freq = frequency;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = BUFFER_FRAMES;
    SDL_AudioSpec have{};
    // No callback: SDL queues what it captures until poll() dequeues it.
    _device = sdl::api().OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (!_device) {
        Debug::LogWarning(std::string("Microphone: cannot open the capture device: ") +
                          sdl::lastError());
        _recorder.end();
        return nullptr;
    }
    sdl::api().PauseAudioDevice(_device, 0);
    return clip;
}

void SdlMicrophone::poll() {
    if (!_device || !_recorder.recording())
        return;
    Uint32 queued = sdl::api().GetQueuedAudioSize(_device);
    // Less than one whole sample stays queued for a later poll; 4098 bytes would give 1024 samples
    // and leave 2.
    if (queued < sizeof(float))
        return;
    _block.resize(queued / sizeof(float));
    Uint32 got = sdl::api().DequeueAudio(_device, _block.data(),
                                         static_cast<Uint32>(_block.size() * sizeof(float)));
    _recorder.write(_block.data(), got / sizeof(float));
    // A full clip takes nothing more: the device can go.
    if (!_recorder.recording())
        closeDevice();
}

void SdlMicrophone::end() {
    // Drained before closing, since closing the device discards its queue.
    poll();
    closeDevice();
    _recorder.end();
}

bool SdlMicrophone::isRecording() {
    poll();
    return _recorder.recording();
}

int SdlMicrophone::position() {
    poll();
    return _recorder.position();
}

} // namespace velmor::engine
