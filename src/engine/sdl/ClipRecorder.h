#pragma once
// Writes captured samples into a microphone clip as they arrive: a looping recording wraps
// around the clip, one without looping stops when the clip is full and keeps reporting its full
// length, so nothing recorded is lost.
//
// Main thread only.

#include "engine/AudioClip.h"

#include <cstddef>

namespace velmor::engine {

class ClipRecorder {
public:
    static constexpr const char *CLIP_NAME = "Microphone";

    // A new mono clip of lengthSeconds × frequency samples; null for a length or rate of 0 or
    // less.
    AudioClipPtr begin(bool loop, int lengthSeconds, int frequency);
    // Takes the next samples of the recording; past a full clip without looping, they are dropped.
    void write(const float *samples, std::size_t count);
    void end();

    bool recording() const { return _recording; }
    int position() const;

private:
    AudioClipPtr _clip;
    bool _recording = false;
    bool _loop = false;
    // Samples written since the start (not wrapped).
    long long _written = 0;
};

} // namespace velmor::engine
