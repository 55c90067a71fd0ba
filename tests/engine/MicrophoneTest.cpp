/*
 * Builds WAV files in memory to test the parser, then records from files and sample buffers
 * through a microphone driven by a manual clock. Advancing the clock decides how many samples have
 * been recorded, so positions can be checked exactly: seconds passed times the recording rate. The
 * helpers at the top write the bytes that both the parser tests and the file-backed recording test
 * use.
 */
#include "engine/Microphone.h"
#include "EngineTestSupport.h"
#include "engine/WavFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace velmor::engine {
namespace {

// Writes the low byte first, as WAV requires. Masking keeps the two's complement bits of negative
// samples: -32768 becomes 00 80.
void put16(std::vector<std::uint8_t> &out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
// The tag must have at least four characters; a terminating zero is not written.
void putTag(std::vector<std::uint8_t> &out, const char *tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A WAV file with one fmt chunk (format tag, bits) and one data chunk of raw sample bytes.
std::vector<std::uint8_t> wavBytes(int format, int channels, int rate, int bits,
                                   const std::vector<std::uint8_t> &samples,
                                   bool extensible = false) {
    std::vector<std::uint8_t> fmt;
    // An extensible header has 0xfffe in the format field and carries the real format code further
    // on, so the parser has to look there to tell PCM from float.
    put16(fmt, extensible ? 0xfffe : format);
    put16(fmt, channels);
    put32(fmt, rate);
    put32(fmt, rate * channels * bits / 8);
    put16(fmt, channels * bits / 8);
    put16(fmt, bits);
    if (extensible) {
        // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // sub-format, whose first two bytes are the format code. The whole fmt chunk grows from 16
        // to 40 bytes.
        put16(fmt, 22);
        put16(fmt, bits);
        put32(fmt, 0);
        put16(fmt, format);
        for (int i = 0; i < 14; ++i)
            fmt.push_back(0);
    }
    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + samples.size()));
    putTag(out, "WAVE");
    putTag(out, "LIST"); // an unrelated chunk, odd length, padded
    // The size says 3 although 4 bytes follow: the pad byte is not counted. A parser that doesn't
    // round up to an even offset would miss the fmt chunk.
    put32(out, 3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    putTag(out, "fmt ");
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Values must lie between -32768 and 32767; put16 keeps just the low 16 bits of anything larger.
std::vector<std::uint8_t> pcm16(const std::vector<int> &values) {
    std::vector<std::uint8_t> out;
    for (int v : values)
        put16(out, v);
    return out;
}

TEST(WavFileTest, ReadsTheSupportedSampleFormats) {
    std::vector<std::uint8_t> f32;
    for (float v : {0.5f, -0.25f}) {
        std::uint32_t raw;
        // Copies the bits of the float unchanged, so the file holds its IEEE form and not a
        // converted integer.
        std::memcpy(&raw, &v, 4);
        put32(f32, raw);
    }
    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
        std::vector<float> expected;
    };
    // Integer samples are divided by half their range: 16384 / 32768 = 0.5, and 0x400000 /
    // 0x800000 = 0.5 for 24 bits. 8-bit samples are unsigned around 128, so 192 gives (192 - 128)
    // / 128 = 0.5 and 0 gives -1. These fractions are exact in a float, which lets the test
    // compare with ==.
    const Case cases[] = {
        {"16-bit", wavBytes(1, 1, 8000, 16, pcm16({16384, -32768})), {0.5f, -1.0f}},
        {"8-bit", wavBytes(1, 1, 8000, 8, {192, 0}), {0.5f, -1.0f}},
        {"24-bit", wavBytes(1, 1, 8000, 24, {0, 0, 0x40, 0, 0, 0x80}), {0.5f, -1.0f}},
        {"float", wavBytes(3, 1, 8000, 32, f32), {0.5f, -0.25f}},
        {"extensible 16-bit",
         wavBytes(1, 1, 8000, 16, pcm16({16384, -32768}), true),
         {0.5f, -1.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto wav = WavFile::parse(c.file.data(), c.file.size(), &error);
        ASSERT_TRUE(wav) << error;
        EXPECT_EQ(wav->frequency, 8000);
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->samples, c.expected);
    }
}

TEST(WavFileTest, RejectsMalformedAndUnsupportedFiles) {
    auto good = wavBytes(1, 1, 8000, 16, pcm16({1, 2}));
    auto noRiff = good;
    noRiff[0] = 'X';
    auto adpcm = wavBytes(2, 1, 8000, 4, {0, 0});
    auto twelveBit = wavBytes(1, 1, 8000, 12, {0, 0});
    auto noChannels = wavBytes(1, 0, 8000, 16, {0, 0});
    // The first 12 bytes are the RIFF tag, the size and the WAVE tag, so the file starts correctly
    // but has neither format nor data.
    std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 12);
    // 0xff00bb80 Hz: beyond an int, it used to come out as a negative frequency.
    auto hugeRate = good;
    const std::size_t rateAt = 12 + 12 + 8 + 4; // RIFF header, LIST chunk, fmt header, tag+channels
    // Proves that the offset, 36, really points at the sample rate. If wavBytes changes its layout
    // this stops the test before it overwrites some other field.
    ASSERT_EQ(hugeRate[rateAt] | hugeRate[rateAt + 1] << 8, 8000);
    // The length is given as 4 because the bytes include a zero, which would end a string copy
    // early.
    std::memcpy(hugeRate.data() + rateAt, "\x80\xbb\x00\xff", 4);
    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
    };
    const Case cases[] = {
        {"not RIFF", noRiff},
        {"compressed", adpcm},
        {"12-bit", twelveBit},
        {"no channels", noChannels},
        {"no chunks", headerOnly},
        {"empty", {}},
        {"rate beyond an int", hugeRate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(WavFile::parse(c.file.data(), c.file.size(), &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(WavFileTest, ACutShortDataChunkKeepsItsWholeFrames) {
    // Three 2-byte samples make 6 bytes of data. Cutting 3 leaves one whole sample and half of the
    // next, which is dropped, while the chunk header still claims 6.
    auto file = wavBytes(1, 1, 8000, 16, pcm16({100, 200, 300}));
    file.resize(file.size() - 3);
    auto wav = WavFile::parse(file.data(), file.size());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), 1u);
}

// Holds what a recording test needs around the microphone: the clock it shares with the test, and
// a temporary folder for the WAV file.
struct MicFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    velmor::test::TempDir dir;

    std::string writeWav(const std::vector<std::uint8_t> &bytes) {
        std::string path = dir.file("mic.wav");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }
};

TEST(MicrophoneTest, WavMicrophoneRecordsTheFileMixedToMonoAtTheClocksPace) {
    MicFixture f;
    // Stereo at 16 kHz: left ramps up, right is silent. Recording at 8 kHz takes every other
    // frame, mixed to (left + right) / 2.
    std::vector<int> frames;
    // 32000 frames at 16 kHz last 2 s, the same as the clip. Values stay below 32768 and so fit a
    // 16-bit sample.
    for (int i = 0; i < 32000; ++i) {
        frames.push_back(i);
        frames.push_back(0);
    }
    CaptureMicrophone mic(f.clock, std::make_unique<WavFileSource>(
                                       f.writeWav(wavBytes(1, 2, 16000, 16, pcm16(frames)))));
    ASSERT_EQ(mic.devices().size(), 1u);
    auto clip = mic.start(false, 2, 8000);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->samples(), 16000);
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->frequency(), 8000);
    EXPECT_TRUE(mic.isRecording());
    EXPECT_EQ(mic.position(), 0);

    f.clock->advance(0.5);
    // 0.5 s at 8000 samples per second is 4000, counted at the recording's rate and not the
    // file's.
    EXPECT_EQ(mic.position(), 4000);
    auto samples = clip->getData(4000);
    for (int i : {0, 1, 1234, 3999}) {
        SCOPED_TRACE(i);
        // Clip sample i comes from file frame 2 * i, whose left value is also 2 * i; the silent
        // right channel halves it.
        EXPECT_NEAR(samples[i], (2 * i) / 32768.0f / 2, 1e-6);
    }

    // The clip fills after two seconds; the recording then stops and keeps its full position.
    f.clock->advance(5);
    EXPECT_FALSE(mic.isRecording());
    EXPECT_EQ(mic.position(), 16000);
    mic.end();
    // The full position stays readable after the clip has filled; end() is what resets it to 0.
    EXPECT_EQ(mic.position(), 0);
    // Past the file's end (32000 frames at 16 kHz = 2 s) the source is silent.
    EXPECT_NEAR(clip->getData(1, 15999)[0], 31998 / 32768.0f / 2, 1e-6);
}

TEST(MicrophoneTest, EndStopsARecordingEarlyAndKeepsWhatWasRecorded) {
    MicFixture f;
    CaptureMicrophone mic(f.clock,
                          std::make_unique<BufferSource>(std::vector<float>(100, 0.5f), 100));
    auto clip = mic.start(false, 20, 100);
    f.clock->advance(0.3);
    EXPECT_EQ(mic.position(), 30);
    EXPECT_TRUE(mic.isRecording());
    mic.end();
    EXPECT_FALSE(mic.isRecording());
    std::vector<float> expected(30, 0.5f);
    // 0.3 s at 100 Hz records samples 0 to 29. Sample 30 was never written and must still be
    // silent.
    expected.push_back(0.0f);
    EXPECT_EQ(clip->getData(31), expected);
    // Time after the end adds nothing.
    f.clock->advance(1);
    EXPECT_EQ(clip->getData(1, 30)[0], 0.0f);
}

TEST(MicrophoneTest, LoopingRecordingWrapsItsPosition) {
    MicFixture f;
    // The ramp gives each source sample its own value, so a clip sample shows which source sample
    // it came from. Its 3 s outlast the 1.25 s recorded.
    std::vector<float> ramp(300);
    for (int i = 0; i < 300; ++i)
        ramp[i] = i / 1000.0f;
    CaptureMicrophone mic(f.clock, std::make_unique<BufferSource>(ramp, 100));
    auto clip = mic.start(true, 1, 100);
    f.clock->advance(1.25);
    EXPECT_TRUE(mic.isRecording());
    // 125 samples went into a clip of 100, so the write position is 125 - 100 = 25.
    EXPECT_EQ(mic.position(), 25);
    // Samples 100..124 overwrote the start of the clip.
    EXPECT_FLOAT_EQ(clip->getData(1, 0)[0], 0.100f);
    // Index 30 lies beyond the new position and still holds source sample 30 from the first pass.
    EXPECT_FLOAT_EQ(clip->getData(1, 30)[0], 0.030f);
}

TEST(MicrophoneTest, AMissingWavFileRecordsSilenceWithAWarning) {
    MicFixture f;
    test::LogCapture log;
    CaptureMicrophone mic(f.clock, std::make_unique<WavFileSource>(f.dir.file("none.wav")));
    // The warning comes when the source is built, before any recording starts.
    EXPECT_EQ(log.count(LogType::Warning), 1);
    auto clip = mic.start(false, 1, 8000);
    f.clock->advance(0.1);
    // The position advances as it would with a real file, so callers that wait for samples don't
    // get stuck.
    EXPECT_EQ(mic.position(), 800);
    EXPECT_EQ(clip->getData(800), std::vector<float>(800, 0.0f));
}

TEST(MicrophoneTest, NoMicrophoneHasNoDevice) {
    NoMicrophone mic;
    EXPECT_TRUE(mic.devices().empty());
    // Without a device start() gives a null clip, which callers have to check for.
    EXPECT_EQ(mic.start(false, 20, 8000), nullptr);
    EXPECT_FALSE(mic.isRecording());
    EXPECT_EQ(mic.position(), 0);
}

} // namespace
} // namespace velmor::engine
