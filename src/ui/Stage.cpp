/*
 * Multiplies the volumes and forwards audible clips to the player; NaN counts as silent.
 */
#include "ui/Stage.h"

namespace velmor::ui {

void Stage::playOneShotSound(const engine::AudioClipPtr &clip, float volumeScale) {
    float volume = _soundVolume * volumeScale;
    if (!clip || !_player || !(volume > 0))
        return;
    _player(clip, volume);
}

} // namespace velmor::ui
