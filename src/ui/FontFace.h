#pragma once
// One outline font (TrueType/OpenType, a collection's first face unless told otherwise): HarfBuzz
// shapes text with it, FreeType turns its glyphs into anti-aliased coverage masks.
//
//     auto face = FontFace::openDefault(settings.value("font", ""));   // null: bitmap font
//     auto run = face->shape(U"你好", 16);                             // glyph ids and advances
//     auto mask = face->rasterize(run[0].glyph, 16);
//
// The file's bytes are read once and shared by both libraries. Shaping works in font units scaled
// to the pixel size, so one face serves every size without switching FreeType's size back and
// forth for shaping. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::ui {

class FontFace {
public:
    // A font file larger than this is refused (the largest CJK collections are about 30 MB).
    static constexpr std::size_t MAX_FILE_BYTES = 64u << 20;
    // Sizes outside this range are clamped: a hostile package cannot ask for a screen-sized glyph.
    static constexpr int MIN_PIXEL_SIZE = 4;
    static constexpr int MAX_PIXEL_SIZE = 256;
    // A font is taken for Chinese text only when it has glyphs for all of these.
    static constexpr char32_t PROBE_CHARACTERS[] = {U'A', U'z', U'0', 0x4F60, 0x8D44, 0x3002};

    struct Metrics {
        int ascender = 0;   // pixels above the baseline
        int descender = 0;  // pixels below it (positive)
        int lineHeight = 0; // baseline to baseline
    };

    struct ShapedGlyph {
        std::uint32_t glyph = 0;                     // 0 is the font's missing-glyph box
        std::uint32_t cluster = 0;                   // index of the first character it came from
        float advance = 0, offsetX = 0, offsetY = 0; // pixels
    };

    struct Mask {
        int width = 0, height = 0;
        int left = 0, top = 0;           // from the pen position: right, and up to the first row
        std::vector<std::uint8_t> alpha; // width * height coverage, first row the top
    };

    // Null, with the reason in *error, when the file cannot be read or is no font.
    static std::shared_ptr<FontFace> open(const std::string &path, std::string *error = nullptr,
                                          int faceIndex = 0);
    // The configured file when it is not empty, else the system's best font for Chinese and Latin
    // text (fontconfig). Null with one warning in the engine log when neither loads.
    static std::shared_ptr<FontFace> openDefault(const std::string &configuredPath);
    // The file and face index fontconfig picks for Chinese text, or an empty path.
    static std::pair<std::string, int> findSystemFont();

    ~FontFace();
    FontFace(const FontFace &) = delete;
    FontFace &operator=(const FontFace &) = delete;

    const std::string &path() const { return _path; }
    bool hasGlyph(char32_t codepoint) const;
    Metrics metrics(int pixelSize) const;
    // Shapes one run of text (no line breaks) at the pixel size, left to right.
    std::vector<ShapedGlyph> shape(const std::u32string &text, int pixelSize) const;
    Mask rasterize(std::uint32_t glyph, int pixelSize);

    static int clampSize(int pixelSize);

private:
    struct Handles;
    FontFace(std::string path, std::unique_ptr<Handles> handles);

    std::string _path;
    std::unique_ptr<Handles> _h;
};

} // namespace velmor::ui
