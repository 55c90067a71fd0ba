#pragma once
// Where audio sources send what they play. Without one (the default) sources only keep their
// state; a sound device backend implements this and is set on the frame loop at start-up.
//
// Main thread only.

#include "engine/AudioClip.h"

namespace velmor::engine {

class AudioSource;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // The source's clip, state, volume, loop or mute changed.
    virtual void sourceChanged(AudioSource &source) = 0;
    virtual void playOneShot(AudioSource &source, const AudioClipPtr &clip, float volume) = 0;
    // The source is going away.
    virtual void sourceDestroyed(AudioSource &source) = 0;
};

} // namespace velmor::engine
