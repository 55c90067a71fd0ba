/*
 * Loads an outline font from memory and serves it through two libraries: HarfBuzz for metrics and
 * shaping, FreeType for glyph lookup and rasterizing. open() fills a Handles object step by step
 * and hands it to the FontFace once everything has succeeded; openDefault() tries the configured
 * file first, then the one findSystemFont() picks. The glyph ids that shape() returns are what
 * rasterize() takes. Even the const methods change the shared HarfBuzz font and buffer, so each
 * sets the scale it needs before reading anything.
 */
#include "ui/FontFace.h"

#include "engine/Debug.h"
#include "engine/Files.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::ui {

// Owns the library objects. open() returns early on failure, so any suffix of these members may
// still be null when the destructor runs.
struct FontFace::Handles {
    std::string bytes; // both libraries read the font from here; it outlives them
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_blob_t *blob = nullptr;
    hb_face_t *hbFace = nullptr;
    hb_font_t *font = nullptr;
    hb_buffer_t *buffer = nullptr;
    // The size FreeType is set to now. 0 means none yet, and it never equals a clamped size, so
    // the first rasterize() sets one.
    int ftSize = 0;

    // Releases in reverse order of creation, users before what they use: the FreeType face must go
    // before its library. The bytes are a member, so they are freed after this body has run.
    ~Handles() {
        if (buffer)
            hb_buffer_destroy(buffer);
        if (font)
            hb_font_destroy(font);
        if (hbFace)
            hb_face_destroy(hbFace);
        if (blob)
            hb_blob_destroy(blob);
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

namespace {

// A null error means the caller does not want the reason.
bool fail(std::string *error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace

FontFace::FontFace(std::string path, std::unique_ptr<Handles> handles)
    : _path(std::move(path)), _h(std::move(handles)) {}

FontFace::~FontFace() = default;

// Size 0 becomes 4 and size 300 becomes 256. Metrics, shaping and rasterizing all clamp through
// here, so they agree on the size in use.
int FontFace::clampSize(int pixelSize) {
    return std::clamp(pixelSize, MIN_PIXEL_SIZE, MAX_PIXEL_SIZE);
}

std::shared_ptr<FontFace> FontFace::open(const std::string &path, std::string *error,
                                         int faceIndex) {
    auto h = std::make_unique<Handles>();
    auto bytes = engine::Files::readWhole(path, MAX_FILE_BYTES);
    if (!bytes) {
        fail(error, "cannot read the file, or it is larger than " +
                        std::to_string(MAX_FILE_BYTES >> 20) + " MB");
        return nullptr;
    }
    // Move the bytes to their final place before either library gets a pointer to them. The
    // Handles object stays at one heap address when its unique_ptr is moved later, so those
    // pointers remain valid.
    h->bytes = std::move(*bytes);
    if (FT_Init_FreeType(&h->library) != 0) {
        fail(error, "FreeType does not start");
        return nullptr;
    }
    // FreeType reads from this memory without copying it. The scalable test runs only after the
    // face has opened; it turns away fonts that hold nothing but fixed-size bitmaps.
    if (FT_New_Memory_Face(h->library, reinterpret_cast<const FT_Byte *>(h->bytes.data()),
                           static_cast<FT_Long>(h->bytes.size()), faceIndex, &h->face) != 0 ||
        !FT_IS_SCALABLE(h->face)) {
        fail(error, "not a scalable font");
        return nullptr;
    }
    h->blob = hb_blob_create(h->bytes.data(), static_cast<unsigned>(h->bytes.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    h->hbFace = hb_face_create(h->blob, static_cast<unsigned>(faceIndex));
    h->font = hb_font_create(h->hbFace);
    // HarfBuzz takes advances and extents from the font's own tables, so shaping does not depend
    // on FreeType's current size.
    hb_ot_font_set_funcs(h->font);
    h->buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(h->buffer)) {
        fail(error, "out of memory");
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<FontFace>(new FontFace(path, std::move(h)));
}

std::pair<std::string, int> FontFace::findSystemFont() {
    // A private configuration, destroyed here, so that nothing of fontconfig stays behind.
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config)
        return {};
    std::pair<std::string, int> found;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif:lang=zh-cn"));
    // Apply the configuration's rules and then the defaults; fontconfig expects both before a
    // pattern is matched.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Sorted from the closest match to the farthest, so the loop below can stop at the first font
    // that covers the probe characters.
    FcFontSet *sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont && found.first.empty(); ++i) {
        FcPattern *font = sorted->fonts[i];
        FcCharSet *chars = nullptr;
        FcChar8 *file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        // A font without an index entry leaves index at 0, the first face.
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        bool covers = std::all_of(std::begin(PROBE_CHARACTERS), std::end(PROBE_CHARACTERS),
                                  [&](char32_t c) { return FcCharSetHasChar(chars, c); });
        if (covers)
            found = {reinterpret_cast<const char *>(file), index};
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}

// Problems are collected rather than logged at once, so a call gives at most one warning. If the
// configured file fails but a system font opens, the warning names both; with no configured path
// and a working system font nothing is logged.
std::shared_ptr<FontFace> FontFace::openDefault(const std::string &configuredPath) {
    std::string configuredProblem;
    if (!configuredPath.empty()) {
        std::string why;
        if (auto face = open(configuredPath, &why))
            return face;
        configuredProblem = "font '" + configuredPath + "': " + why;
    }
    auto [file, index] = findSystemFont();
    std::string why = "no font for Chinese text is installed";
    if (!file.empty()) {
        if (auto face = open(file, &why, index)) {
            if (!configuredProblem.empty())
                engine::Debug::LogWarning(configuredProblem + "; using " + file);
            return face;
        }
        why = file + ": " + why;
    }
    engine::Debug::LogWarning(
        (configuredProblem.empty() ? std::string() : configuredProblem + "; ") + "font: " + why +
        "; text draws in the built-in bitmap font");
    return nullptr;
}

bool FontFace::hasGlyph(char32_t codepoint) const {
    // FreeType returns index 0 for a character the font does not map.
    return FT_Get_Char_Index(_h->face, codepoint) != 0;
}

FontFace::Metrics FontFace::metrics(int pixelSize) const {
    pixelSize = clampSize(pixelSize);
    // With 64 units to the pixel, results come back in 1/64 pixel: an ascender of 901 is 14.08
    // pixels and rounds up to 15.
    hb_font_set_scale(_h->font, pixelSize * 64, pixelSize * 64);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(_h->font, &extents);
    Metrics m;
    m.ascender = static_cast<int>(std::ceil(extents.ascender / 64.0));
    // HarfBuzz gives the descender as a negative number below the baseline; negate it, then round
    // up so that no part of a glyph is cut off.
    m.descender = static_cast<int>(std::ceil(-extents.descender / 64.0));
    // At least 1, so lines advance even with a font whose extents are all zero.
    m.lineHeight = std::max(
        m.ascender + m.descender + static_cast<int>(std::lround(extents.line_gap / 64.0)), 1);
    return m;
}

std::vector<FontFace::ShapedGlyph> FontFace::shape(const std::u32string &text,
                                                   int pixelSize) const {
    std::vector<ShapedGlyph> out;
    if (text.empty())
        return out;
    pixelSize = clampSize(pixelSize);
    hb_font_set_scale(_h->font, pixelSize * 64, pixelSize * 64);
    hb_buffer_t *buffer = _h->buffer;
    // The buffer is reused between calls; the reset drops the previous run's glyphs and its
    // script, language and direction.
    hb_buffer_reset(buffer);
    // Clusters count from the start of the text in whole characters, since the input is UTF-32.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t *>(text.data()),
                        static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    // Lines run left to right; a right-to-left run would come back mirrored in visual order,
    // which the line breaker does not expect.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_shape(_h->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // After shaping, the codepoint field holds a glyph id, no longer a character. Ligatures
        // and decomposition can make the count differ from the text's length, so use the cluster
        // to get back to the characters.
        out.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance / 64.0f,
                       pos[i].x_offset / 64.0f, pos[i].y_offset / 64.0f});
    }
    return out;
}

// Gives an empty mask when FreeType fails, when the glyph has no pixels, such as a space, or when
// it is too large.
FontFace::Mask FontFace::rasterize(std::uint32_t glyph, int pixelSize) {
    Mask mask;
    pixelSize = clampSize(pixelSize);
    if (_h->ftSize != pixelSize) {
        if (FT_Set_Pixel_Sizes(_h->face, 0, static_cast<FT_UInt>(pixelSize)) != 0)
            return mask;
        _h->ftSize = pixelSize;
    }
    // Light hinting snaps outlines vertically only, which leaves their horizontal shape as
    // designed.
    if (FT_Load_Glyph(_h->face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(_h->face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return mask;
    const FT_GlyphSlot slot = _h->face->glyph;
    const FT_Bitmap &bitmap = slot->bitmap;
    // A broken font could describe a huge glyph; nothing sensible is larger than a few ems.
    const unsigned limit = static_cast<unsigned>(pixelSize) * 4;
    // At size 16 the limit is 64 pixels each way. The test comes before the allocation below.
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.width > limit || bitmap.rows > limit)
        return mask;
    mask.width = static_cast<int>(bitmap.width);
    mask.height = static_cast<int>(bitmap.rows);
    mask.left = slot->bitmap_left;
    mask.top = slot->bitmap_top;
    // Starts at zero, so a bitmap in a pixel mode not handled below comes out fully transparent.
    mask.alpha.resize(static_cast<std::size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        // Rows in FreeType's bitmap are pitch bytes apart, which may be more than the width, so
        // they are copied one at a time. The slot is reused by the next glyph load, hence the
        // copy.
        const unsigned char *row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::uint8_t *out = mask.alpha.data() + static_cast<std::size_t>(y) * mask.width;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            std::memcpy(out, row, static_cast<std::size_t>(mask.width));
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            // One bit per pixel, the highest bit leftmost: x = 10 is bit 5 of byte 1.
            for (int x = 0; x < mask.width; ++x)
                out[x] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
        }
    }
    return mask;
}

} // namespace velmor::ui
