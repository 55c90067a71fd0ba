/*
 * Tracks what a source is playing and passes changes to the frame loop's audio output, if there is
 * one. Setters and transport calls update the fields first and then call changed(), so the output
 * reads the new state from the source. One-shots take a separate path and leave that state alone.
 */
#include "engine/AudioSource.h"

#include "engine/AudioOutput.h"
#include "engine/FrameLoop.h"

#include <algorithm>

namespace velmor::engine {

void AudioSource::changed() {
    if (AudioOutput *output = loop().audioOutput())
        output->sourceChanged(*this);
}

void AudioSource::setClip(AudioClipPtr clip) {
    if (clip == _clip)
        return;
    // Set directly instead of through stop(), so the output is notified once, with the new clip
    // already in place.
    _state = State::Stopped;
    _clip = std::move(clip);
    changed();
}

void AudioSource::setVolume(float volume) {
    _volume = std::clamp(volume, 0.0f, 1.0f);
    changed();
}

void AudioSource::setLooping(bool looping) {
    _loop = looping;
    changed();
}

void AudioSource::setMute(bool mute) {
    _mute = mute;
    changed();
}

void AudioSource::play() {
    if (!_clip)
        return;
    _state = State::Playing;
    // Calling play() while already playing or paused counts as another start.
    ++_playCount;
    changed();
}

void AudioSource::pause() {
    if (_state != State::Playing)
        return;
    _state = State::Paused;
    changed();
}

void AudioSource::unPause() {
    if (_state != State::Paused)
        return;
    _state = State::Playing;
    changed();
}

void AudioSource::stop() {
    if (_state == State::Stopped)
        return;
    _state = State::Stopped;
    changed();
}

void AudioSource::playOneShot(AudioClipPtr clip, float volumeScale) {
    if (!clip)
        return;
    float volume = _volume * volumeScale;
    // The history is full, so the oldest entry makes room.
    if (_oneShots.size() == MAX_ONE_SHOT_HISTORY)
        _oneShots.erase(_oneShots.begin());
    _oneShots.push_back({clip, volume});
    if (AudioOutput *output = loop().audioOutput())
        output->playOneShot(*this, clip, volume);
}

void AudioSource::onDestroy() {
    if (AudioOutput *output = loop().audioOutput())
        output->sourceDestroyed(*this);
}

} // namespace velmor::engine
