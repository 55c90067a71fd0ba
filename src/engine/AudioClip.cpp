/*
 * Holds a clip's interleaved samples in memory and lets them be dropped and fetched again. A
 * created clip starts out loaded and silent; unloading empties the buffer, and loading refills it
 * from the data source. Reads and writes both require the loaded state and treat the buffer as a
 * ring.
 */
#include "engine/AudioClip.h"

#include <algorithm>

namespace velmor::engine {

std::shared_ptr<AudioClip> AudioClip::create(std::string name, int lengthSamples, int channels,
                                             int frequency, bool stream) {
    std::shared_ptr<AudioClip> clip(new AudioClip());
    clip->_name = std::move(name);
    // A length of zero or less gives a clip that counts as loaded but has no data, so getData and
    // setData return false for it.
    clip->_samples = std::max(lengthSamples, 0);
    clip->_channels = std::max(channels, 1);
    clip->_frequency = std::max(frequency, 0);
    clip->_stream = stream;
    clip->_data.assign(static_cast<std::size_t>(clip->_samples) * clip->_channels, 0.0f);
    return clip;
}

float AudioClip::length() const {
    return _frequency > 0 ? static_cast<float>(_samples) / static_cast<float>(_frequency) : 0.0f;
}

bool AudioClip::loadAudioData() {
    if (_state == AudioDataLoadState::Loaded)
        return true;
    // A failed load is not final: the next call asks the source again, if one has been set by
    // then.
    if (!_source) {
        _state = AudioDataLoadState::Failed;
        return false;
    }
    _state = AudioDataLoadState::Loading;
    auto data = _source();
    if (!data) {
        _state = AudioDataLoadState::Failed;
        return false;
    }
    // Pads short data with silence and cuts any surplus, so the buffer again matches samples()
    // times channels().
    data->resize(static_cast<std::size_t>(_samples) * _channels, 0.0f);
    _data = std::move(*data);
    _state = AudioDataLoadState::Loaded;
    return true;
}

bool AudioClip::unloadAudioData() {
    _data.clear();
    _data.shrink_to_fit();
    _state = AudioDataLoadState::Unloaded;
    return true;
}

bool AudioClip::getData(float *out, std::size_t count, int offsetSamples) const {
    if (_state != AudioDataLoadState::Loaded || _data.empty() || offsetSamples < 0)
        return false;
    // The empty check above also keeps this modulo from dividing by zero. With 4 samples of 2
    // channels, offset 5 becomes 10 % 8 = 2, the start of the second sample.
    std::size_t at = (static_cast<std::size_t>(offsetSamples) * _channels) % _data.size();
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = _data[at];
        if (++at == _data.size())
            at = 0;
    }
    return true;
}

std::vector<float> AudioClip::getData(std::size_t count, int offsetSamples) const {
    std::vector<float> out(count, 0.0f);
    if (!getData(out.data(), count, offsetSamples))
        out.clear();
    return out;
}

bool AudioClip::setData(const float *data, std::size_t count, int offsetSamples) {
    if (_state != AudioDataLoadState::Loaded || _data.empty() || offsetSamples < 0)
        return false;
    std::size_t at = (static_cast<std::size_t>(offsetSamples) * _channels) % _data.size();
    for (std::size_t i = 0; i < count; ++i) {
        _data[at] = data[i];
        if (++at == _data.size())
            at = 0;
    }
    return true;
}

} // namespace velmor::engine
