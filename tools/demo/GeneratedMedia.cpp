/*
 * Synthesises the demo's sounds and banner from formulas, with no input files or random values.
 * Each sound is built as doubles around -1..1, turned into 16-bit samples by toPcm() and wrapped
 * by wav(); the banner is painted pixel by pixel and encoded as PNG. The buffer's size fixes a
 * sound's duration, and addNote() drops whatever would run past its end.
 */
#include "demo/GeneratedMedia.h"

#include "engine/Image.h"
#include "engine/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmor::demo {
namespace {

constexpr double PI = 3.14159265358979323846;

// WAV numbers are little-endian whatever the host: 0xAC44 is written as 44 AC.
void put16(std::vector<std::uint8_t> &out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Copies exactly four characters without a terminator, so the text must have at least four.
void putText(std::vector<std::uint8_t> &out, const char *four) {
    out.insert(out.end(), four, four + 4);
}

// A note with a soft attack and an exponential decay, so that notes do not click.
void addNote(std::vector<double> &mix, int rate, double start, double length, double frequency,
             double level) {
    const int first = static_cast<int>(start * rate);
    const int count = static_cast<int>(length * rate);
    for (int i = 0; i < count && first + i < static_cast<int>(mix.size()); ++i) {
        double t = static_cast<double>(i) / rate;
        // Rises from 0 to full over 10 ms, while the decay falls to exp(-3), about 5 %, by the
        // note's end.
        double envelope = std::min(1.0, t / 0.01) * std::exp(-3.0 * t / length);
        // Adds rather than assigns, so overlapping notes sound together.
        mix[first + i] += level * envelope * std::sin(2 * PI * frequency * t);
    }
}

std::vector<std::int16_t> toPcm(const std::vector<double> &mix) {
    std::vector<std::int16_t> out;
    out.reserve(mix.size());
    for (double v : mix)
        out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
    return out;
}

} // namespace

std::vector<std::uint8_t> GeneratedMedia::wav(const std::vector<std::int16_t> &samples, int rate) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    putText(out, "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header, hence 36 rather than the full 44.
    put32(out, 36 + dataBytes);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, dataBytes);
    for (std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::uint8_t> GeneratedMedia::lobbyMusic() {
    // Two bars of a C major arpeggio, four notes a second.
    static constexpr double NOTES[] = {261.63, 329.63, 392.00, 523.25,
                                       392.00, 329.63, 293.66, 349.23};
    const double step = 0.25;
    std::vector<double> mix(static_cast<std::size_t>(SAMPLE_RATE * step * std::size(NOTES)));
    // Notes last 0.375 s but start 0.25 s apart, so at most two overlap and the peak stays within
    // 0.6. The last starts at 1.75 s and is cut at the buffer's 2 s.
    for (std::size_t i = 0; i < std::size(NOTES); ++i)
        addNote(mix, SAMPLE_RATE, i * step, step * 1.5, NOTES[i], 0.3);
    return wav(toPcm(mix), SAMPLE_RATE);
}

std::vector<std::uint8_t> GeneratedMedia::clickSound() {
    std::vector<double> mix(static_cast<std::size_t>(SAMPLE_RATE * 0.08));
    addNote(mix, SAMPLE_RATE, 0, 0.08, 1760, 0.5);
    return wav(toPcm(mix), SAMPLE_RATE);
}

std::vector<std::uint8_t> GeneratedMedia::microphoneVoice() {
    // A spoken-like contour: a gliding tone with syllable-rate loudness changes.
    std::vector<double> mix(static_cast<std::size_t>(VOICE_SAMPLE_RATE * VOICE_SECONDS));
    double phase = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        double t = static_cast<double>(i) / VOICE_SAMPLE_RATE;
        double pitch = 180 + 40 * std::sin(2 * PI * 0.7 * t);
        // The phase is accumulated because the pitch moves between 140 and 220 Hz; computing it as
        // pitch times t would distort the glide.
        phase += 2 * PI * pitch / VOICE_SAMPLE_RATE;
        double syllables = 0.5 + 0.5 * std::sin(2 * PI * 3 * t);
        // The peak is at most 0.4 * 1.3 = 0.52, so nothing is clamped.
        mix[i] = 0.4 * syllables * (std::sin(phase) + 0.3 * std::sin(2 * phase));
    }
    return wav(toPcm(mix), VOICE_SAMPLE_RATE);
}

std::vector<std::uint8_t> GeneratedMedia::banner() {
    engine::Image image(BANNER_WIDTH, BANNER_HEIGHT, engine::PixelFormat::RGBA32);
    for (int y = 0; y < BANNER_HEIGHT; ++y)
        for (int x = 0; x < BANNER_WIDTH; ++x) {
            // Multiplying before the integer division keeps the gradient: halfway across, 40 + 60
            // = 100.
            auto shade = static_cast<std::uint8_t>(40 + 120 * x / BANNER_WIDTH);
            // Diagonal bands 8 pixels wide: x + y from 0 to 7 is a stripe, 8 to 15 is not.
            bool stripe = (x + y) / 8 % 2 == 0;
            image.setPixel32(x, y,
                             {shade, static_cast<std::uint8_t>(stripe ? 90 : 60),
                              static_cast<std::uint8_t>(200 - shade / 2), 255});
        }
    return engine::ImageCodec::encodePng(image);
}

} // namespace velmor::demo
