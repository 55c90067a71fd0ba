#pragma once
// The demo's sounds and pictures, made from code so that the repository holds no binary media:
// a looping lobby tune, a click, a banner picture and the voice the WAV-file microphone plays.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::demo {

class GeneratedMedia {
public:
    static constexpr int SAMPLE_RATE = 22050;
    static constexpr int VOICE_SAMPLE_RATE = 8000;
    static constexpr double VOICE_SECONDS = 2.5;
    static constexpr int BANNER_WIDTH = 256;
    static constexpr int BANNER_HEIGHT = 64;

    // 16-bit PCM mono WAV files.
    static std::vector<std::uint8_t> lobbyMusic();
    static std::vector<std::uint8_t> clickSound();
    static std::vector<std::uint8_t> microphoneVoice();
    // A PNG picture.
    static std::vector<std::uint8_t> banner();

    static std::vector<std::uint8_t> wav(const std::vector<std::int16_t> &samples, int rate);
};

} // namespace velmor::demo
