#pragma once
// The stage: the sound volume of UI sounds and the one-shot player that plays a clip once at
// that volume. The player is the engine's audio, handed in at start-up; without one, sounds are
// dropped.

#include "engine/AudioClip.h"

#include <functional>
#include <memory>

namespace velmor::ui {

class Stage {
public:
    using OneShotPlayer = std::function<void(const engine::AudioClipPtr &clip, float volume)>;

    float soundVolume() const { return _soundVolume; }
    void setSoundVolume(float volume) { _soundVolume = volume; }

    void setOneShotPlayer(OneShotPlayer player) { _player = std::move(player); }

    // Plays the clip once at soundVolume × volumeScale; nothing plays for a null clip or a
    // volume of 0 or less.
    void playOneShotSound(const engine::AudioClipPtr &clip, float volumeScale = 1.0f);

private:
    float _soundVolume = 1.0f;
    OneShotPlayer _player;
};

} // namespace velmor::ui
