/*
 * Records from a sample source into an audio clip at the pace of a clock, without a thread or
 * timer of its own. Each query of the recording, and its end, first calls advance(), which works
 * out how many samples the elapsed time calls for and copies the missing ones from the source into
 * the clip. The buffer source resamples to the recording's rate as it is read, and the WAV source
 * is that same buffer filled from a file.
 */
#include "engine/Microphone.h"

#include "engine/Debug.h"
#include "engine/WavFile.h"

#include <algorithm>
#include <cmath>

namespace velmor::engine {
namespace {

std::vector<float> mixDown(const WavData &wav) {
    std::vector<float> mono(wav.frames());
    for (int f = 0; f < wav.frames(); ++f) {
        float sum = 0;
        for (int c = 0; c < wav.channels; ++c)
            sum += wav.samples[f * wav.channels + c];
        mono[f] = sum / wav.channels;
    }
    return mono;
}

BufferSource loadWav(const std::string &path) {
    std::string error;
    auto wav = WavFile::read(path, &error);
    if (!wav) {
        Debug::LogWarning("Microphone: cannot use " + path + " (" + error + "), recording silence");
        return BufferSource({}, 1);
    }
    return BufferSource(mixDown(*wav), wav->frequency);
}

} // namespace

BufferSource::BufferSource(std::vector<float> samples, int frequency)
    : _samples(std::move(samples)), _frequency(std::max(frequency, 1)) {}

// The step is how far to move in the source for one output sample: 22050 Hz recorded at 44100 Hz
// gives 0.5.
void BufferSource::open(int frequency) {
    _step = static_cast<double>(_frequency) / std::max(frequency, 1);
    _at = 0;
}

// Interpolates linearly between neighbouring samples. With samples 0 and 1 and a step of 0.5 the
// output is 0, 0.5, 1, 1, then zeros: the last sample has no successor and stands in for it.
void BufferSource::read(float *out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, _at += _step) {
        auto index = static_cast<std::size_t>(_at);
        if (index >= _samples.size()) {
            out[i] = 0;
            continue;
        }
        double t = _at - static_cast<double>(index);
        float next = index + 1 < _samples.size() ? _samples[index + 1] : _samples[index];
        out[i] = static_cast<float>(_samples[index] + (next - _samples[index]) * t);
    }
}

WavFileSource::WavFileSource(const std::string &path) : _buffer(loadWav(path)) {}

CaptureMicrophone::CaptureMicrophone(std::shared_ptr<Clock> clock,
                                     std::unique_ptr<SampleSource> source)
    : _clock(std::move(clock)), _source(std::move(source)) {}

// An earlier recording is ended first, even when the arguments are then refused with null.
AudioClipPtr CaptureMicrophone::start(bool loop, int lengthSeconds, int frequency) {
    end();
    if (lengthSeconds <= 0 || frequency <= 0)
        return nullptr;
    _clip = AudioClip::create(CLIP_NAME, lengthSeconds * frequency, 1, frequency);
    _loop = loop;
    _frequency = frequency;
    _startTime = _clock->now();
    _written = 0;
    _recording = true;
    _source->open(frequency);
    return _clip;
}

void CaptureMicrophone::advance() {
    if (!_recording)
        return;
    // Computed from the start time rather than added up per call, so rounding does not build up
    // over many calls.
    long long due = static_cast<long long>(std::floor((_clock->now() - _startTime) * _frequency));
    long long length = _clip->samples();
    if (!_loop)
        due = std::min(due, length);
    if (due <= _written)
        return;
    // Looping: at most one clip's worth is ever waiting; older samples would be overwritten.
    long long from = std::max(_written, due - length);
    std::vector<float> block(static_cast<std::size_t>(due - from));
    // The source still moves past the samples that would be overwritten at once.
    for (long long skip = from - _written; skip > 0;) {
        auto n = static_cast<std::size_t>(std::min<long long>(skip, block.size()));
        _source->read(block.data(), n);
        skip -= static_cast<long long>(n);
    }
    _source->read(block.data(), block.size());
    // A clip that scripts unloaded takes no more samples; the recording still runs its course.
    _clip->setData(block.data(), block.size(), static_cast<int>(from % length));
    _written = due;
    if (!_loop && _written >= length)
        _recording = false;
}

void CaptureMicrophone::end() {
    advance();
    _recording = false;
    _clip.reset();
    _written = 0;
}

bool CaptureMicrophone::isRecording() {
    advance();
    return _recording;
}

int CaptureMicrophone::position() {
    advance();
    if (!_clip)
        return 0;
    // A full clip that does not loop reports its length, where a modulo would give 0.
    return static_cast<int>(_loop ? _written % _clip->samples() : _written);
}

} // namespace velmor::engine
