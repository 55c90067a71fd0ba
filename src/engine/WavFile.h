#pragma once
// Reading RIFF/WAVE files: PCM 8, 16, 24 or 32 bits, or 32-bit float, any channel count
// (including WAVE_FORMAT_EXTENSIBLE files of those kinds). See docs/engine.md.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::engine {

struct WavData {
    int frequency = 0;
    int channels = 0;
    // Interleaved by channel, -1..1.
    std::vector<float> samples;

    int frames() const { return channels > 0 ? static_cast<int>(samples.size()) / channels : 0; }
};

class WavFile {
public:
    // Nothing on malformed or unsupported data, with the reason in `error` when given.
    static std::optional<WavData> parse(const std::uint8_t *data, std::size_t size,
                                        std::string *error = nullptr);
    static std::optional<WavData> read(const std::string &path, std::string *error = nullptr);
};

} // namespace velmor::engine
