/*
 * Encodes a text with libqrencode and enlarges the symbol into a matrix of the requested size.
 * encode checks its arguments, lets encodeSymbol choose a mode and build the symbol, then fits the
 * modules to whole pixels and fills a square for each dark one. Library objects sit in owning
 * pointers, so an exception at any step releases them.
 */
#include "social/QRMatrix.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace velmor {

namespace {

constexpr std::string_view ALPHANUMERIC = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// The most compact single mode for the whole text, as common QR writers choose it: digits,
// the upper-case alphanumeric set, or bytes (which then carry the UTF-8 designator).
QRencodeMode chooseMode(const std::string &text) {
    // all_of is true for an empty text as well, but encode refuses that before it gets here.
    bool digits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        return QR_MODE_NUM;
    bool alnum = std::all_of(text.begin(), text.end(),
                             [](char c) { return ALPHANUMERIC.find(c) != std::string_view::npos; });
    return alnum ? QR_MODE_AN : QR_MODE_8;
}

struct InputDeleter {
    void operator()(QRinput *input) const { QRinput_free(input); }
};
struct CodeDeleter {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, CodeDeleter> encodeSymbol(const std::string &text) {
    // Version 0 leaves the choice of symbol size to the library, which takes one that fits the
    // data.
    std::unique_ptr<QRinput, InputDeleter> input(QRinput_new2(0, QR_ECLEVEL_L));
    if (!input)
        throw std::runtime_error("QR encoder: out of memory");
    QRencodeMode mode = chooseMode(text);
    // The designator must be appended before the data, because it applies to the segments that
    // follow it.
    if (mode == QR_MODE_8 && QRinput_appendECIheader(input.get(), QRMatrix::UTF8_ECI) != 0)
        throw std::runtime_error("QR encoder: cannot add the character set");
    auto data = reinterpret_cast<const unsigned char *>(text.data());
    if (QRinput_append(input.get(), mode, static_cast<int>(text.size()), data) != 0)
        throw std::runtime_error("QR encoder: invalid input");
    std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeInput(input.get()));
    if (!code)
        throw std::runtime_error("QR encoder: text too long for a QR code");
    return code;
}

} // namespace

QRMatrix QRMatrix::encode(const std::string &text, int width, int height) {
    if (text.empty())
        throw std::invalid_argument("Found empty contents");
    if (width < 0 || height < 0)
        throw std::invalid_argument("Requested dimensions are too small: " + std::to_string(width) +
                                    'x' + std::to_string(height));
    auto code = encodeSymbol(text);
    int modules = code->width + 2 * MARGIN;
    // Raising each side to at least the module count keeps the scale at 1 or more, so a request of
    // 0 x 0 works too.
    int outWidth = std::max(width, modules);
    int outHeight = std::max(height, modules);
    // The smaller ratio keeps modules square and inside both sides. For 21 modules in 100 x 100
    // the scale is 4, the symbol takes 84 pixels, and left and top are 8.
    int scale = std::min(outWidth / modules, outHeight / modules);
    int left = (outWidth - modules * scale) / 2;
    int top = (outHeight - modules * scale) / 2;

    QRMatrix matrix(outWidth, outHeight, code->width);
    for (int row = 0; row < code->width; ++row) {
        for (int col = 0; col < code->width; ++col) {
            // Bit 0 of each module byte is "dark"; the other bits describe its role.
            if (!(code->data[row * code->width + col] & 1))
                continue;
            int x0 = left + (col + MARGIN) * scale;
            int y0 = top + (row + MARGIN) * scale;
            // Fills the module's square row by row. The matrix starts out all zero, so light
            // modules need no writing.
            for (int y = y0; y < y0 + scale; ++y)
                std::fill_n(matrix._bits.begin() + static_cast<std::ptrdiff_t>(y) * outWidth + x0,
                            scale, 1);
        }
    }
    return matrix;
}

} // namespace velmor
