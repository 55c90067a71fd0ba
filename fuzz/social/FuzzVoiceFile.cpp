// A downloaded voice body: raw DEFLATE inflate with its size limit, then the PCM16 reader.
#include "social/VoiceCodec.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto pcm = velmor::VoiceCodec::inflateRaw({data, size}, 1u << 20);
    if (!pcm)
        return 0;
    auto samples = velmor::VoiceCodec::decodePcm16(*pcm);
    if (samples.size() != pcm->size() / 2)
        std::abort();
    // v / 32767 for every 16-bit v: -32768 reads slightly below -1.
    for (float s : samples)
        if (!(s >= -32768.0f / 32767.0f && s <= 1.0f))
            std::abort();
    return 0;
}
