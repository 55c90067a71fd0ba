#pragma once
// Mixes what the scene's audio sources play into one stereo stream for a sound device. The main
// thread tells it every change of a source (it follows the sources' state exactly as they keep
// it: playing, paused, stopped, volume, loop, mute) and every one-shot; the device's thread pulls
// mixed samples. Clips are copied when they start playing, so later edits of a clip do not reach
// a sound already playing. A clip that ends without looping falls silent; its source's state is
// left as it is.
//
// Threads: mix() on any thread (the device's), the rest on the main thread.

#include "engine/AudioClip.h"
#include "engine/AudioOutput.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velmor::engine {

class AudioMixer : public AudioOutput {
public:
    static constexpr int CHANNELS = 2;
    // One-shots sounding at once across all sources; the oldest gives way to a new one.
    static constexpr std::size_t MAX_ONE_SHOTS = 32;

    explicit AudioMixer(int frequency) : _frequency(frequency) {}

    int frequency() const { return _frequency; }

    void sourceChanged(AudioSource &source) override;
    void playOneShot(AudioSource &source, const AudioClipPtr &clip, float volume) override;
    void sourceDestroyed(AudioSource &source) override;

    // Writes `frames` stereo frames (interleaved floats, -1..1) of everything sounding now.
    void mix(float *out, std::size_t frames);

    // Sounds that would be heard in the next mix (tests).
    std::size_t soundingCount() const;

private:
    struct Sound {
        std::shared_ptr<const std::vector<float>> samples;
        int channels = 1;
        std::size_t frames = 0;
        // Clip frames per output frame.
        double step = 1;
        double at = 0;
        float volume = 1;
        bool loop = false;
        bool ended = false;
        // One-shots: the order they started in.
        unsigned long long serial = 0;
    };
    struct Track {
        const AudioClip *clip = nullptr;
        int playCount = 0;
        bool playing = false;
        bool muted = false;
        Sound main;
        std::vector<Sound> oneShots;
    };

    Sound soundOf(const AudioClipPtr &clip) const;
    static bool add(Sound &sound, float gain, float *out, std::size_t frames);
    std::size_t oneShotTotal() const;
    void dropOldestOneShot();

    const int _frequency;
    mutable std::mutex _mutex;
    std::unordered_map<const AudioSource *, Track> _tracks;
    unsigned long long _oneShotSerial = 0;
};

} // namespace velmor::engine
