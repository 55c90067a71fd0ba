/*
 * Checks the voice path in both directions: float samples become 16-bit little-endian PCM, which
 * is then packed as a raw deflate stream, and back again. The packing is compared with zlib used
 * directly, so a mistake shared by the codec's two halves would still show. The remaining tests
 * cover odd lengths, broken streams and the size limit on inflating.
 */
#include "social/VoiceCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An inflater written against zlib directly, so the codec's own inflate is not trusted to check
// its deflate.
Bytes inflateIndependently(const Bytes &compressed, int windowBits) {
    // The sign and size of windowBits choose the format: -15 is raw deflate, 15 expects a zlib
    // header and 16 + 15 a gzip header.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
    // The output is limited to 1 MiB; a longer stream would not reach its end and would count as a
    // failure.
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef *>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // An empty result stands for any stream that did not end properly, so this helper cannot tell
    // failure from an empty payload.
    return rc == Z_STREAM_END ? out : Bytes{};
}

// 0.5 * 32767 = 16383.5 is cut to 16383, stored as ff 3f; rounding would give 16384, stored as 00
// 40. The negative value goes to -16383, stored as 01 c0.
TEST(VoiceCodecTest, SamplesAreTruncatedTowardZeroAsLittleEndian) {
    std::vector<float> samples{1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 2.0f};
    Bytes pcm = VoiceCodec::encodePcm16(samples);
    // 32767, -32767, 16383, -16383, 0, and 2.0 clamped to 32767.
    Bytes expected{0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f, 0x01, 0xc0, 0x00, 0x00, 0xff, 0x7f};
    EXPECT_EQ(pcm, expected);
}

TEST(VoiceCodecTest, CompressedFileIsRawDeflateOfThePcm) {
    std::vector<float> samples{1.0f, -1.0f, 0.5f};
    Bytes pcm = VoiceCodec::encodePcm16(samples);
    Bytes file = VoiceCodec::deflateRaw(pcm);
    EXPECT_EQ(inflateIndependently(file, -15), (Bytes{0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f}));
    // Neither a zlib nor a gzip wrapper: those readers refuse the stream.
    EXPECT_TRUE(inflateIndependently(file, 15).empty());
    EXPECT_TRUE(inflateIndependently(file, 16 + 15).empty());
}

TEST(VoiceCodecTest, DeflateIsBestLevel) {
    // Level 9 and level 1 streams of a repetitive signal differ; ours must match level 9.
    std::vector<float> samples(8000);
    // 7919 and 200 have no common factor, so the pattern runs through 200 different values and
    // repeats 40 times in 8000 samples.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i * 7919) % 200) / 400.0f;
    Bytes pcm = VoiceCodec::encodePcm16(samples);
    auto deflateAt = [&](int level) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives room for the worst case, so the single call with Z_FINISH can
        // complete the stream.
        Bytes out(deflateBound(&z, static_cast<uLong>(pcm.size())));
        z.next_in = pcm.data();
        z.avail_in = static_cast<uInt>(pcm.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // If both levels gave the same bytes, the comparison after this would prove nothing about the
    // level.
    ASSERT_NE(deflateAt(1), deflateAt(9));
    EXPECT_EQ(VoiceCodec::deflateRaw(pcm), deflateAt(9));
}

// Cutting loses less than one step of 1/32767: 0.25 becomes 8191.75, is stored as 8191 and comes
// back as about 0.24998.
TEST(VoiceCodecTest, RoundTripRestoresSamplesWithinOneStep) {
    std::vector<float> samples{0.25f, -0.75f, 0.999f, -0.001f};
    auto inflated =
        VoiceCodec::inflateRaw(VoiceCodec::deflateRaw(VoiceCodec::encodePcm16(samples)));
    ASSERT_TRUE(inflated);
    std::vector<float> back = VoiceCodec::decodePcm16(*inflated);
    ASSERT_EQ(back.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(back[i], samples[i], 1.0 / 32767);
}

// Five bytes hold two whole samples; the lone 0x55 is ignored and is no error.
TEST(VoiceCodecTest, OddByteCountDropsTheLastByte) {
    Bytes bytes{0xff, 0x7f, 0x01, 0x80, 0x55};
    std::vector<float> samples = VoiceCodec::decodePcm16(bytes);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FLOAT_EQ(samples[0], 1.0f);
    EXPECT_FLOAT_EQ(samples[1], -1.0f);
}

// The garbage row fails on its first byte, whose bits name a block type that deflate reserves. The
// truncated row starts well but never reaches the end of the stream.
TEST(VoiceCodecTest, InflateRefusesBadStreams) {
    Bytes good = VoiceCodec::deflateRaw(Bytes(1000, 7));
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    struct Case {
        const char *name;
        Bytes body;
        std::size_t limit;
    } cases[] = {
        {"garbage", Bytes{0xff, 0xff, 0xff, 0xff}, VoiceCodec::MAX_INFLATED_BYTES},
        {"truncated", truncated, VoiceCodec::MAX_INFLATED_BYTES},
        {"over the limit", good, 999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VoiceCodec::inflateRaw(c.body, c.limit));
    }
    // The limit is inclusive: the same 1000 bytes that are refused at 999 pass at exactly 1000.
    EXPECT_EQ(VoiceCodec::inflateRaw(good, 1000)->size(), 1000u);
}

} // namespace
} // namespace velmor
