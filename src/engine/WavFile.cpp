/*
 * Turns the bytes of a RIFF/WAVE file into interleaved float samples. read() loads the whole file
 * and hands it to parse(), which walks the chunks in file order, remembers the fields of the
 * format chunk and decodes the first data chunk it meets, so the format has to come first. Each
 * rejection goes through fail(), which gives the caller an empty result and, if wanted, a reason.
 */
#include "engine/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace velmor::engine {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xfffe;
// The rate is stored in 32 bits but read as an int frequency: larger ones would turn negative.
constexpr std::uint32_t MAX_RATE = std::numeric_limits<int>::max();

std::uint32_t le32(const std::uint8_t *p) {
    // The top byte is widened to unsigned first, because shifting a byte of 128 or more by 24
    // would reach the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::optional<WavData> fail(std::string *error, const char *reason) {
    if (error)
        *error = reason;
    return std::nullopt;
}

// Integer samples are divided by half their range, so the lowest value gives exactly -1 and the
// highest stays just under 1. Float samples are passed on as stored, without clamping.
float decodeSample(const std::uint8_t *p, std::uint16_t format, int bits) {
    if (format == FORMAT_FLOAT) {
        std::uint32_t raw = le32(p);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
        return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<std::int16_t>(le16(p)) / 32768.0f;
    case 24: {
        std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign of a 24-bit value by hand: 0xFFFFFF is 16777215, and less 16777216 it
        // becomes -1.
        if (v & 0x800000)
            v -= 0x1000000;
        return v / 8388608.0f;
    }
    default:
        return static_cast<std::int32_t>(le32(p)) / 2147483648.0f;
    }
}

} // namespace

std::optional<WavData> WavFile::parse(const std::uint8_t *data, std::size_t size,
                                      std::string *error) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return fail(error, "not a RIFF/WAVE file");
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t *chunk = data + at;
        std::uint32_t length = le32(chunk + 4);
        std::size_t body = at + 8;
        // The loop condition guarantees body <= size, so this subtraction cannot wrap, whatever
        // length the file claims.
        if (length > size - body) {
            // A data chunk cut short (a recording still being written) keeps what is there.
            if (std::memcmp(chunk, "data", 4) != 0)
                return fail(error, "chunk runs past the end");
            length = static_cast<std::uint32_t>(size - body);
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16)
                return fail(error, "format chunk too short");
            format = le16(data + body);
            channels = le16(data + body + 2);
            rate = le32(data + body + 4);
            bits = le16(data + body + 14);
            if (format == FORMAT_EXTENSIBLE) {
                if (length < 40)
                    return fail(error, "extensible format chunk too short");
                // The extensible layout keeps the actual format code in the first two bytes of its
                // sub-format field.
                format = le16(data + body + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(error, "data before format");
            bool pcm =
                format == FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            bool flt = format == FORMAT_FLOAT && bits == 32;
            if (!pcm && !flt)
                return fail(error, "unsupported sample format");
            if (channels == 0 || rate == 0)
                return fail(error, "no channels or no rate");
            if (rate > MAX_RATE)
                return fail(error, "sample rate out of range");
            std::size_t bytesPerFrame = static_cast<std::size_t>(bits / 8) * channels;
            // Rounds down to whole frames: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2
            // frames and the last 2 bytes are ignored.
            std::size_t frames = length / bytesPerFrame;
            WavData wav;
            wav.frequency = static_cast<int>(rate);
            wav.channels = channels;
            wav.samples.resize(frames * channels);
            for (std::size_t i = 0; i < wav.samples.size(); ++i) {
                wav.samples[i] = decodeSample(data + body + i * (bits / 8), format, bits);
            }
            return wav;
        }
        // Chunks are padded to an even length that the length field leaves out: a body at 20 with
        // length 5 puts the next chunk at 26.
        at = body + length + (length & 1);
    }
    return fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

std::optional<WavData> WavFile::read(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open the file");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return parse(bytes.data(), bytes.size(), error);
}

} // namespace velmor::engine
