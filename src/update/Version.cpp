/*
 * Parses dotted version texts into three 32-bit numbers and keeps the text beside them. Parsing is
 * all or nothing: one bad piece rejects the whole text and the object keeps its defaults. The
 * numbers decide comparisons, while the text is preserved as it was given until a setter really
 * changes a number and rebuilds it.
 */
#include "update/Version.h"

#include <vector>

namespace velmor {
namespace {

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal 32-bit integer with optional surrounding blanks and one leading sign.
std::optional<int32_t> parseInt32(std::string_view piece) {
    while (!piece.empty() && isBlank(piece.front()))
        piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back()))
        piece.remove_suffix(1);
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Past 2^31 neither sign fits; stopping here also keeps the product in range.
        if (value > int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // 2147483648 passes the loop and fits only with a minus sign, so the positive case is turned
    // away here.
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// Empty pieces are kept: "1..3" gives "1", "" and "3", and the empty one later fails to parse. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

Version::Version() = default;

Version::Version(std::string_view text) {
    if (auto numbers = ReadVersionArray(text)) {
        _max_version = (*numbers)[0];
        _min_version = (*numbers)[1];
        _pack_version = (*numbers)[2];
        _version = std::string(text);
    }
}

// An equal value leaves the text alone, so setting the middle number of "1.02.3" to 2 keeps the
// leading zero, while 4 turns it into "1.4.3".
void Version::setNumber(int32_t &field, int32_t value) {
    if (field == value)
        return;
    field = value;
    rebuildText();
}

void Version::set_max_version(int32_t value) {
    setNumber(_max_version, value);
}
void Version::set_min_version(int32_t value) {
    setNumber(_min_version, value);
}
void Version::set_pack_version(int32_t value) {
    setNumber(_pack_version, value);
}

void Version::rebuildText() {
    _version = std::to_string(_max_version) + "." + std::to_string(_min_version) + "." +
               std::to_string(_pack_version);
}

void Version::FillData(const Version &other) {
    set_max_version(other._max_version);
    set_min_version(other._min_version);
    set_pack_version(other._pack_version);
    // Must come last, because the setters above may have rebuilt the text in plain form.
    _version = other._version;
}

// True as soon as one number differs, false when all three match; CheckAssetConfig takes false as
// up to date. Texts are not compared, so "1.02.3" matches "1.2.3".
bool Version::ContainAll(const Version &other) const {
    return _max_version != other._max_version || _min_version != other._min_version ||
           _pack_version != other._pack_version;
}

// Parses just the requested piece, so index 0 of "1.x" still gives 1; whatever cannot be read
// gives UNSET.
int32_t Version::ReadVersion(std::string_view text, int index) {
    if (text.empty() || index < 0)
        return UNSET;
    auto pieces = splitDots(text);
    if (static_cast<size_t>(index) >= pieces.size())
        return UNSET;
    return parseInt32(pieces[index]).value_or(UNSET);
}

std::optional<std::array<int32_t, Version::PIECES>>
Version::ReadVersionArray(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    auto pieces = splitDots(text);
    if (pieces.size() != PIECES)
        return std::nullopt;
    std::array<int32_t, PIECES> numbers{};
    for (int i = 0; i < PIECES; ++i) {
        auto value = parseInt32(pieces[i]);
        if (!value)
            return std::nullopt;
        numbers[i] = *value;
    }
    return numbers;
}

// Created on the first call and shared by all callers, so a setter used on it would change the
// default for everyone.
const std::shared_ptr<Version> &Version::DEFUALT() {
    static const std::shared_ptr<Version> shared = std::make_shared<Version>(DEFAULT_TEXT);
    return shared;
}

} // namespace velmor
