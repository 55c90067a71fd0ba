// A version text either parses into three numbers that the record keeps with the text
// verbatim, or leaves the unparsed record; ReadVersion agrees piece by piece.
#include "update/Version.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    velmor::Version version(text);
    auto numbers = velmor::Version::ReadVersionArray(text);
    if (numbers) {
        if (version.ToString() != text)
            std::abort();
        if (version.max_version() != (*numbers)[0] || version.min_version() != (*numbers)[1] ||
            version.pack_version() != (*numbers)[2])
            std::abort();
        for (int i = 0; i < 3; ++i)
            if (velmor::Version::ReadVersion(text, i) != (*numbers)[i])
                std::abort();
    } else if (version.ToString() != "0.0.0" || version.max_version() != -1) {
        std::abort();
    }
    velmor::Version copy;
    copy.FillData(version);
    if (copy.ContainAll(version) || copy.ToString() != version.ToString())
        std::abort();
    return 0;
}
