#include "engine/sdl/ClipRecorder.h"

#include <algorithm>

namespace velmor::engine {

AudioClipPtr ClipRecorder::begin(bool loop, int lengthSeconds, int frequency) {
    end();
    if (lengthSeconds <= 0 || frequency <= 0)
        return nullptr;
    _clip = AudioClip::create(CLIP_NAME, lengthSeconds * frequency, 1, frequency);
    _loop = loop;
    _recording = true;
    return _clip;
}

void ClipRecorder::write(const float *samples, std::size_t count) {
    if (!_recording || count == 0)
        return;
    const long long length = _clip->samples();
    auto n = static_cast<long long>(count);
    if (!_loop)
        n = std::min(n, length - _written);
    // Looping: of a block longer than the clip only its last clip's worth survives.
    long long skip = std::max(0LL, n - length);
    long long at = _written + skip;
    for (long long left = n - skip; left > 0;) {
        long long offset = at % length;
        long long run = std::min(left, length - offset);
        // A clip that scripts unloaded takes no more samples; the recording still runs its course.
        _clip->setData(samples + (at - _written), static_cast<std::size_t>(run),
                       static_cast<int>(offset));
        at += run;
        left -= run;
    }
    _written += n;
    if (!_loop && _written >= length)
        _recording = false;
}

void ClipRecorder::end() {
    _recording = false;
    _clip.reset();
    _written = 0;
}

int ClipRecorder::position() const {
    if (!_clip)
        return 0;
    return static_cast<int>(_loop ? _written % _clip->samples() : _written);
}

} // namespace velmor::engine
