// WAV bytes from the microphone or a bundle: parsed audio has a channel count, a rate and whole
// frames; a refusal always says why.
#include "engine/WavFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string error;
    auto wav = velmor::engine::WavFile::parse(data, size, &error);
    if (!wav) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (wav->channels <= 0 || wav->frequency <= 0)
        std::abort();
    if (wav->samples.size() % static_cast<std::size_t>(wav->channels) != 0)
        std::abort();
    // Every sample came from inside the input.
    if (wav->samples.size() > size)
        std::abort();
    return 0;
}
