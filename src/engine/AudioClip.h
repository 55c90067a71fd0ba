#pragma once
// An audio clip: float samples (interleaved by channel) at a rate, with a name. Handed around as
// std::shared_ptr<AudioClip>.
//
// Main thread only. Sample counts and offsets are per channel ("samples" as scripts see them);
// data arrays hold samples × channels floats.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::engine {

enum class AudioDataLoadState { Unloaded, Loading, Loaded, Failed };

class AudioClip {
public:
    // Where an unloaded clip gets its samples back from (an asset's decoder); nothing on failure.
    using DataSource = std::function<std::optional<std::vector<float>>()>;

    // A silent clip, as created in code; `stream` is recorded only.
    static std::shared_ptr<AudioClip> create(std::string name, int lengthSamples, int channels,
                                             int frequency, bool stream = false);

    const std::string &name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }
    int samples() const { return _samples; }
    int channels() const { return _channels; }
    int frequency() const { return _frequency; }
    bool isStreamed() const { return _stream; }
    // Seconds.
    float length() const;

    // Whether the asset's data loads with it; a flag for the resource layer.
    bool preloadAudioData = true;

    AudioDataLoadState loadState() const { return _state; }
    // Loads the samples again after an unload; true when they are loaded. A clip without a data
    // source cannot come back: its load fails.
    bool loadAudioData();
    // Frees the samples; reading then fails until they are loaded again.
    bool unloadAudioData();
    void setDataSource(DataSource source) { _source = std::move(source); }

    // Copies `count` floats starting at sample `offsetSamples`, wrapping around at the clip's end.
    // False (nothing copied) when the data is not loaded or the clip is empty.
    bool getData(float *out, std::size_t count, int offsetSamples = 0) const;
    std::vector<float> getData(std::size_t count, int offsetSamples = 0) const;
    // Writes `count` floats from sample `offsetSamples` on, wrapping around at the clip's end.
    bool setData(const float *data, std::size_t count, int offsetSamples = 0);
    bool setData(const std::vector<float> &data, int offsetSamples = 0) {
        return setData(data.data(), data.size(), offsetSamples);
    }

private:
    AudioClip() = default;

    std::string _name;
    int _samples = 0;
    int _channels = 1;
    int _frequency = 0;
    bool _stream = false;
    AudioDataLoadState _state = AudioDataLoadState::Loaded;
    std::vector<float> _data;
    DataSource _source;
};

using AudioClipPtr = std::shared_ptr<AudioClip>;

} // namespace velmor::engine
