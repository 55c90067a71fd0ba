#include "engine/AudioSource.h"

#include <algorithm>

namespace velmor::engine {

void AudioSource::setClip(AudioClipPtr clip) {
    if (clip != _clip)
        _state = State::Stopped;
    _clip = std::move(clip);
}

void AudioSource::setVolume(float volume) {
    _volume = std::clamp(volume, 0.0f, 1.0f);
}

void AudioSource::play() {
    if (!_clip)
        return;
    _state = State::Playing;
    ++_playCount;
}

void AudioSource::pause() {
    if (_state == State::Playing)
        _state = State::Paused;
}

void AudioSource::unPause() {
    if (_state == State::Paused)
        _state = State::Playing;
}

void AudioSource::stop() {
    _state = State::Stopped;
}

void AudioSource::playOneShot(AudioClipPtr clip, float volumeScale) {
    if (!clip)
        return;
    if (_oneShots.size() == MAX_ONE_SHOT_HISTORY)
        _oneShots.erase(_oneShots.begin());
    _oneShots.push_back({std::move(clip), _volume * volumeScale});
}

} // namespace velmor::engine
