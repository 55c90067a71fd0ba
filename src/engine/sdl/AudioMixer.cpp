/*
 * Keeps one track per audio source, holding its main sound and its one-shots, and sums them into
 * stereo blocks. The main-thread calls turn source changes into track state, and mix() advances
 * the play positions from the device's side, with _mutex guarding what both touch. Clip data is
 * copied and prepared before the lock is taken, so a long copy does not hold up the mixing.
 * Sources serve only as map keys while mixing and are not dereferenced there.
 */
#include "engine/sdl/AudioMixer.h"

#include "engine/AudioSource.h"

#include <algorithm>
#include <cmath>

namespace velmor::engine {

// Returns a Sound with null samples when there is nothing to play; playOneShot() and add() test
// for that.
AudioMixer::Sound AudioMixer::soundOf(const AudioClipPtr &clip) const {
    Sound sound;
    if (!clip || clip->samples() <= 0 || clip->frequency() <= 0)
        return sound;
    sound.channels = std::max(clip->channels(), 1);
    auto count =
        static_cast<std::size_t>(clip->samples()) * static_cast<std::size_t>(sound.channels);
    // An unloaded clip reads nothing and plays as silence.
    auto data = clip->getData(count, 0);
    if (data.size() != count)
        return sound;
    sound.samples = std::make_shared<const std::vector<float>>(std::move(data));
    sound.frames = static_cast<std::size_t>(clip->samples());
    // A 22050 Hz clip on a 44100 Hz output gets a step of 0.5, so each clip frame spans two output
    // frames.
    sound.step = static_cast<double>(clip->frequency()) / _frequency;
    return sound;
}

void AudioMixer::sourceChanged(AudioSource &source) {
    const AudioClip *clip = source.clip().get();
    const bool playing = source.state() == AudioSource::State::Playing;
    // Only this thread writes a track's clip and play count, so they are read without the lock;
    // the clip is copied outside it, so the device never waits for a long copy.
    const AudioClip *lastClip = nullptr;
    int lastCount = 0;
    if (auto it = _tracks.find(&source); it != _tracks.end()) {
        lastClip = it->second.clip;
        lastCount = it->second.playCount;
    }
    // The play count tells a new start of the same clip from a mere change of volume or mute,
    // which must not restart the sound.
    bool restart = playing && (clip != lastClip || source.playCount() != lastCount);
    // A clip changed while not playing also replaces the main sound, but with an empty one:
    // samples are copied only on a restart.
    bool replace = restart || clip != lastClip;
    Sound fresh = restart ? soundOf(source.clip()) : Sound();

    std::lock_guard lock(_mutex);
    Track &track = _tracks[&source];
    if (replace) {
        track.main = std::move(fresh);
        track.clip = clip;
    }
    track.playCount = source.playCount();
    track.playing = playing;
    // Stopping rewinds, while a paused source keeps its position and goes on from there.
    if (source.state() == AudioSource::State::Stopped) {
        track.main.at = 0;
        track.main.ended = false;
    }
    // Written on each change, also because a replaced sound starts with default volume and loop
    // values.
    track.main.volume = source.volume();
    track.main.loop = source.isLooping();
    track.muted = source.isMuted();
}

std::size_t AudioMixer::oneShotTotal() const {
    std::size_t total = 0;
    for (const auto &[key, track] : _tracks)
        total += track.oneShots.size();
    return total;
}

// Expects the caller to hold _mutex, as does oneShotTotal(). Serials grow with each one-shot, so
// the smallest one across the tracks is the oldest.
void AudioMixer::dropOldestOneShot() {
    std::vector<Sound> *owner = nullptr;
    std::size_t index = 0;
    unsigned long long oldest = ~0ull;
    for (auto &[key, track] : _tracks)
        for (std::size_t i = 0; i < track.oneShots.size(); ++i)
            if (track.oneShots[i].serial < oldest) {
                oldest = track.oneShots[i].serial;
                owner = &track.oneShots;
                index = i;
            }
    if (owner)
        owner->erase(owner->begin() + static_cast<std::ptrdiff_t>(index));
}

void AudioMixer::playOneShot(AudioSource &source, const AudioClipPtr &clip, float volume) {
    Sound sound = soundOf(clip);
    if (!sound.samples)
        return;
    sound.volume = std::clamp(volume, 0.0f, 1.0f);
    std::lock_guard lock(_mutex);
    sound.serial = ++_oneShotSerial;
    Track &track = _tracks[&source];
    track.muted = source.isMuted();
    // Checked before adding, so the total including the new sound stays within MAX_ONE_SHOTS.
    if (oneShotTotal() >= MAX_ONE_SHOTS)
        dropOldestOneShot();
    track.oneShots.push_back(std::move(sound));
}

void AudioMixer::sourceDestroyed(AudioSource &source) {
    std::lock_guard lock(_mutex);
    // Drops the main sound and any one-shots still playing. It also means a later source at the
    // same address starts with a fresh track.
    _tracks.erase(&source);
}

// Resamples by linear interpolation and adds to what is already in out. Returns false when the
// sound has nothing to play or ends within the block. The caller must hold _mutex, since the
// position moves on here.
bool AudioMixer::add(Sound &sound, float gain, float *out, std::size_t frames) {
    if (!sound.samples || sound.ended)
        return false;
    const std::vector<float> &data = *sound.samples;
    const auto total = static_cast<double>(sound.frames);
    const std::size_t channels = static_cast<std::size_t>(sound.channels);
    auto sampleAt = [&](std::size_t frame, std::size_t channel) {
        // A mono clip feeds its one channel to both outputs; channels of a clip beyond the second
        // are not heard.
        return data[frame * channels + std::min(channel, channels - 1)];
    };
    for (std::size_t i = 0; i < frames; ++i) {
        if (sound.at >= total) {
            if (!sound.loop) {
                sound.ended = true;
                return false;
            }
            // Keeps the overshoot so that the loop has no timing jump: with 100 frames, position
            // 101.5 becomes 1.5. soundOf() rejects clips without frames, so total is not zero.
            sound.at = std::fmod(sound.at, total);
        }
        auto frame = static_cast<std::size_t>(sound.at);
        // The last frame blends into the first when looping; otherwise it blends with itself and
        // holds its value.
        std::size_t next = frame + 1 < sound.frames ? frame + 1 : (sound.loop ? 0 : frame);
        auto t = static_cast<float>(sound.at - static_cast<double>(frame));
        for (std::size_t c = 0; c < static_cast<std::size_t>(CHANNELS); ++c) {
            float a = sampleAt(frame, c), b = sampleAt(next, c);
            // At position 2.25, with neighbours 0.4 and 0.8, this adds 0.4 + 0.4 * 0.25 = 0.5
            // times the gain.
            out[i * CHANNELS + c] += (a + (b - a) * t) * gain;
        }
        sound.at += sound.step;
    }
    return true;
}

void AudioMixer::mix(float *out, std::size_t frames) {
    std::fill(out, out + frames * CHANNELS, 0.0f);
    std::lock_guard lock(_mutex);
    for (auto &[key, track] : _tracks) {
        // Muted sounds are mixed at zero gain rather than skipped, so their positions advance and
        // unmuting picks them up in time.
        float gain = track.muted ? 0.0f : 1.0f;
        if (track.playing)
            add(track.main, gain * track.main.volume, out, frames);
        for (Sound &shot : track.oneShots)
            add(shot, gain * shot.volume, out, frames);
        std::erase_if(track.oneShots, [](const Sound &s) { return s.ended; });
    }
    // Clamped only after everything is summed: 0.8 + 0.7 gives 1.5 and is cut to 1, while opposite
    // signs may still cancel out.
    for (std::size_t i = 0; i < frames * CHANNELS; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::size_t AudioMixer::soundingCount() const {
    std::lock_guard lock(_mutex);
    std::size_t n = 0;
    for (const auto &[key, track] : _tracks) {
        if (track.muted)
            continue;
        // The condition adds 1 or 0. Testing samples leaves out a playing source whose clip could
        // not be read.
        n += track.playing && track.main.samples && !track.main.ended && track.main.volume > 0;
        for (const Sound &shot : track.oneShots)
            n += !shot.ended && shot.volume > 0;
    }
    return n;
}

} // namespace velmor::engine
