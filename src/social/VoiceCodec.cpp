/*
 * Converts between float samples, 16-bit PCM bytes and raw DEFLATE data. Sending runs encodePcm16
 * and then deflateRaw, receiving runs inflateRaw and then decodePcm16. The functions share no
 * state; compression failures throw, while undecodable input gives an empty optional.
 */
#include "social/VoiceCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor {

namespace {
// Window bits below zero select raw DEFLATE without header or checksum.
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 8;
constexpr std::size_t CHUNK = 16 * 1024;
} // namespace

// Writes the low byte first: 0.5 becomes 16383 (0x3FFF), stored as FF 3F, and -1 becomes -32767
// (0x8001), stored as 01 80.
std::vector<std::uint8_t> VoiceCodec::encodePcm16(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // NaN passes through clamp unchanged and has no defined integer conversion, so it is
        // stored as silence.
        float s = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
        auto v = static_cast<std::int16_t>(s * SAMPLE_SCALE);
        auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

std::vector<float> VoiceCodec::decodePcm16(std::span<const std::uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto u = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        // The signed cast restores negative samples: 0x8001 reads as -32767 and gives -1.
        out[i] = static_cast<float>(static_cast<std::int16_t>(u)) / SAMPLE_SCALE;
    }
    return out;
}

std::vector<std::uint8_t> VoiceCodec::deflateRaw(std::span<const std::uint8_t> bytes) {
    z_stream z{};
    if (deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, RAW_WINDOW_BITS, MEMORY_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream; any result but Z_STREAM_END is an error.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::optional<std::vector<std::uint8_t>> VoiceCodec::inflateRaw(std::span<const std::uint8_t> bytes,
                                                                std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, RAW_WINDOW_BITS) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[CHUNK];
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    // Inflates one chunk at a time because the final size is unknown. Failures leave by break, not
    // return, so that inflateEnd still runs.
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = CHUNK;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        std::size_t produced = CHUNK - z.avail_out;
        // Tested before the append, so the output never grows past the limit; exactly limit bytes
        // are still accepted.
        if (out.size() + produced > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // No progress with input left means the stream is truncated.
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
            rc = Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace velmor
