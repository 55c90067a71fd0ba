#pragma once
// The default microphone, behind an interface; this desktop build captures from a sample source
// (a WAV file named in the settings, or samples a test hands in) at the pace of a clock.
//
// Main thread only.

#include "engine/AudioClip.h"
#include "engine/Clock.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

class Microphone {
public:
    virtual ~Microphone() = default;

    virtual std::vector<std::string> devices() const = 0;
    // Ends any recording, then records into a new mono clip of lengthSeconds × frequency samples
    // named "Microphone". Null when there is no device.
    virtual AudioClipPtr start(bool loop, int lengthSeconds, int frequency) = 0;
    virtual void end() = 0;
    virtual bool isRecording() = 0;
    // Samples written into the clip so far. A recording that filled its clip without looping has
    // stopped and keeps reporting the clip's length; after end() the position is 0.
    virtual int position() = 0;
};

// No device at all.
class NoMicrophone : public Microphone {
public:
    std::vector<std::string> devices() const override { return {}; }
    AudioClipPtr start(bool, int, int) override { return nullptr; }
    void end() override {}
    bool isRecording() override { return false; }
    int position() override { return 0; }
};

// Mono samples at a rate the microphone asks for; past their end a source gives silence.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Called by start() with the recording's rate; reading begins again from the start.
    virtual void open(int frequency) = 0;
    virtual void read(float *out, std::size_t count) = 0;
};

// Samples handed in at a rate (the test source), resampled to the recording's rate.
class BufferSource : public SampleSource {
public:
    BufferSource(std::vector<float> samples, int frequency);
    void open(int frequency) override;
    void read(float *out, std::size_t count) override;

private:
    std::vector<float> _samples;
    int _frequency;
    double _step = 1;
    double _at = 0;
};

// A PCM WAV file, mixed down to mono; a missing or unreadable file gives silence with one warning.
class WavFileSource : public SampleSource {
public:
    explicit WavFileSource(const std::string &path);
    void open(int frequency) override { _buffer.open(frequency); }
    void read(float *out, std::size_t count) override { _buffer.read(out, count); }

private:
    BufferSource _buffer;
};

class CaptureMicrophone : public Microphone {
public:
    static constexpr const char *DEVICE_NAME = "Default microphone";
    static constexpr const char *CLIP_NAME = "Microphone";

    CaptureMicrophone(std::shared_ptr<Clock> clock, std::unique_ptr<SampleSource> source);

    std::vector<std::string> devices() const override { return {DEVICE_NAME}; }
    AudioClipPtr start(bool loop, int lengthSeconds, int frequency) override;
    void end() override;
    bool isRecording() override;
    int position() override;

private:
    // Writes the samples due by now into the clip.
    void advance();

    std::shared_ptr<Clock> _clock;
    std::unique_ptr<SampleSource> _source;
    AudioClipPtr _clip;
    bool _recording = false;
    bool _loop = false;
    int _frequency = 0;
    double _startTime = 0;
    // Samples written since the start (not wrapped).
    long long _written = 0;
};

} // namespace velmor::engine
