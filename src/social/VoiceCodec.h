#pragma once
// The voice file format: headerless mono PCM, signed 16-bit little-endian samples at 8000 Hz,
// compressed as a raw DEFLATE stream (no zlib or gzip wrapper) at the best level.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor {

class VoiceCodec {
public:
    static constexpr float SAMPLE_SCALE = 32767.0f;
    static constexpr int DEFLATE_LEVEL = 9;
    // Raw DEFLATE streams carry no length; stop inflating past this many bytes (far beyond the
    // 20 seconds of 16-bit samples at 8000 Hz a recording can hold) so a hostile body cannot
    // exhaust memory.
    static constexpr std::size_t MAX_INFLATED_BYTES = 16u << 20;

    // s in [-1, 1] is stored as s * 32767 truncated toward zero; values outside are clamped.
    static std::vector<std::uint8_t> encodePcm16(std::span<const float> samples);
    // Reads floor(size / 2) samples; a trailing odd byte is dropped.
    static std::vector<float> decodePcm16(std::span<const std::uint8_t> bytes);

    static std::vector<std::uint8_t> deflateRaw(std::span<const std::uint8_t> bytes);
    // Empty when the bytes are not one complete raw DEFLATE stream or inflate past the limit.
    static std::optional<std::vector<std::uint8_t>>
    inflateRaw(std::span<const std::uint8_t> bytes, std::size_t limit = MAX_INFLATED_BYTES);
};

} // namespace velmor
