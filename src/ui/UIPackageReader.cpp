/*
 * Decodes a descriptor in one forward pass: a cursor hands out big-endian numbers, strings and
 * blobs, and the read functions build the package, its components and their children from them in
 * the order of the bytes. The format version is passed down, since it decides which fields are
 * present at all. A component's controllers are read before its children, because each child's
 * gear is checked against them. Any failed check throws, so the caller gets either a complete
 * package or none.
 */
#include "ui/UIPackageReader.h"

#include <set>
#include <string>

namespace velmor::ui {
namespace {

// Each page needs its own bit in the 32-bit gearPages mask.
constexpr std::size_t MAX_PAGES = 32;
constexpr std::uint8_t MAX_FONT_SCALE = 16;
constexpr std::int32_t MAX_EXTENT = 16384; // widths and heights in pixels

// A cursor over bytes that it does not own, so they must outlive it. Every read checks the
// remaining length before it touches the data, and _pos therefore never passes the end.
class In {
public:
    explicit In(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

    std::uint8_t u8() {
        need(1);
        return _bytes[_pos++];
    }
    std::uint16_t u16() {
        need(2);
        // The high byte comes first: 0x01 0x2C reads as 1 x 256 + 44 = 300.
        std::uint16_t v = static_cast<std::uint16_t>(_bytes[_pos] << 8 | _bytes[_pos + 1]);
        _pos += 2;
        return v;
    }
    std::uint32_t u32() {
        // The high half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation; with two calls in one expression the halves could be swapped.
        std::uint32_t high = u16();
        return high << 16 | u16();
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::vector<std::uint8_t> blob(std::size_t limit) {
        std::size_t n = u32();
        // Checked before anything is allocated, so a huge length in the data does not lead to a
        // huge vector.
        if (n > limit)
            throw UIPackageError("picture too large");
        need(n);
        std::vector<std::uint8_t> b(_bytes.begin() + static_cast<std::ptrdiff_t>(_pos),
                                    _bytes.begin() + static_cast<std::ptrdiff_t>(_pos + n));
        _pos += n;
        return b;
    }
    // A 16-bit byte count followed by that many bytes, without a terminator. The bytes are copied
    // as they are, so the string stays valid after the input is gone.
    std::string str() {
        std::size_t n = u16();
        need(n);
        std::string s(reinterpret_cast<const char *>(_bytes.data() + _pos), n);
        _pos += n;
        return s;
    }
    bool atEnd() const { return _pos == _bytes.size(); }

private:
    void need(std::size_t n) const {
        // Compares with what is left instead of adding n to _pos, which could overflow. With 10
        // bytes and _pos at 8, a request for 4 finds 2 left and throws.
        if (_bytes.size() - _pos < n)
            throw UIPackageError("descriptor truncated");
    }

    std::span<const std::uint8_t> _bytes;
    std::size_t _pos = 0;
};

// Reads a signed size and accepts 0 to 16384, both ends included; the list gap goes through the
// same check.
std::int32_t extent(In &in, const char *what) {
    std::int32_t v = in.i32();
    if (v < 0 || v > MAX_EXTENT)
        throw UIPackageError(std::string("bad ") + what);
    return v;
}

// Reads the part of a child that depends on its kind. The order and width of the fields must match
// writeKindFields in the writer, since the bytes carry no field names; one mismatch shifts
// everything after it.
void readKindFields(In &in, ChildDesc &child, int version) {
    switch (child.kind) {
    case ChildKind::Graph:
        child.fillColor = in.u32();
        child.lineColor = in.u32();
        child.lineSize = in.u8();
        break;
    case ChildKind::Text: {
        child.text = in.str();
        child.textColor = in.u32();
        child.fontSize = in.u8();
        std::uint8_t align = in.u8();
        // The enumerators run from 0 without gaps, so comparing with the last one is enough before
        // the cast. A new enumerator at the end means changing this bound.
        if (align > static_cast<std::uint8_t>(TextAlign::Right)) {
            throw UIPackageError("bad text alignment in " + child.name);
        }
        child.align = static_cast<TextAlign>(align);
        break;
    }
    case ChildKind::Button:
        child.text = in.str();
        child.fillColor = in.u32();
        child.lineColor = in.u32();
        child.textColor = in.u32();
        child.fontSize = in.u8();
        break;
    case ChildKind::ProgressBar:
        child.min = in.i32();
        child.max = in.i32();
        child.value = in.i32();
        child.fillColor = in.u32();
        child.barColor = in.u32();
        // Equal bounds are refused as well: 0 to 0 is an empty range.
        if (child.max <= child.min)
            throw UIPackageError("empty range in " + child.name);
        // A version 1 bar has no such bytes and keeps the defaults, colour 0 and size 1, so it
        // shows no percentage.
        if (version >= 2) {
            child.titleColor = in.u32();
            child.titleFontSize = in.u8();
            if (child.titleFontSize == 0 || child.titleFontSize > MAX_FONT_SCALE)
                throw UIPackageError("bad font size in " + child.name);
        }
        break;
    case ChildKind::List:
        child.url = in.str();
        child.lineGap = extent(in, "list gap");
        break;
    case ChildKind::Component:
        child.url = in.str();
        break;
    case ChildKind::Image: {
        std::uint8_t source = in.u8();
        if (source > static_cast<std::uint8_t>(ImageSource::Asset))
            throw UIPackageError("bad image source in " + child.name);
        child.imageSource = static_cast<ImageSource>(source);
        child.url = in.str();
        std::uint8_t fill = in.u8();
        if (fill > static_cast<std::uint8_t>(ImageFill::Contain))
            throw UIPackageError("bad image fill in " + child.name);
        child.imageFill = static_cast<ImageFill>(fill);
        child.slice.left = in.u16();
        child.slice.top = in.u16();
        child.slice.right = in.u16();
        child.slice.bottom = in.u16();
        child.imageColor = in.u32();
        break;
    }
    }
    // Only these two kinds store fontSize; the others keep the default from ChildDesc.
    if ((child.kind == ChildKind::Text || child.kind == ChildKind::Button) &&
        (child.fontSize == 0 || child.fontSize > MAX_FONT_SCALE)) {
        throw UIPackageError("bad font size in " + child.name);
    }
}

ChildDesc readChild(In &in, const ComponentDesc &owner, int version) {
    ChildDesc child;
    std::uint8_t kind = in.u8();
    // Version 1 ends at Component, so kind 6 is an error there and an image only from version 2
    // on.
    auto last = version >= 2 ? ChildKind::Image : ChildKind::Component;
    if (kind > static_cast<std::uint8_t>(last)) {
        throw UIPackageError("unknown child kind " + std::to_string(kind));
    }
    child.kind = static_cast<ChildKind>(kind);
    child.name = in.str();
    child.x = in.i32();
    child.y = in.i32();
    // Position may be negative, size may not.
    child.width = extent(in, "width");
    child.height = extent(in, "height");
    child.relations = in.u8();
    // RELATION_ALL is 63, so a byte with either of the two upper bits set is refused.
    if (child.relations > RELATION_ALL)
        throw UIPackageError("bad relations in " + child.name);
    child.gearController = in.str();
    // The mask is always present in the bytes and must be read even when no controller is named.
    child.gearPages = in.u32();
    if (!child.gearController.empty()) {
        bool known = false;
        for (const auto &c : owner.controllers)
            known = known || c.name == child.gearController;
        if (!known)
            throw UIPackageError("unknown controller " + child.gearController);
    }
    readKindFields(in, child, version);
    return child;
}

// The component is filled while it is read and handed to readChild half built; only its
// controllers have to be complete by then.
ComponentDesc readComponent(In &in, int version) {
    ComponentDesc component;
    component.name = in.str();
    component.width = extent(in, "width");
    component.height = extent(in, "height");
    component.background = in.u32();
    if (version >= 2) {
        std::uint8_t mode = in.u8();
        if (mode > static_cast<std::uint8_t>(ScaleMode::MatchHeight))
            throw UIPackageError("bad scale mode in " + component.name);
        component.scaleMode = static_cast<ScaleMode>(mode);
    }
    std::size_t controllers = in.u16();
    for (std::size_t i = 0; i < controllers; ++i) {
        ControllerDesc controller;
        controller.name = in.str();
        std::size_t pages = in.u16();
        if (pages > MAX_PAGES)
            throw UIPackageError("too many pages in " + controller.name);
        // A count that promises more than the data holds ends in the truncation error, as each
        // string is checked when it is read.
        for (std::size_t p = 0; p < pages; ++p)
            controller.pages.push_back(in.str());
        controller.selected = in.u16();
        // With 3 pages the selected one may be 0 to 2. A controller without pages must say 0,
        // which the minimum of 1 lets through.
        if (controller.selected >= std::max<std::size_t>(pages, 1)) {
            throw UIPackageError("selected page out of range in " + controller.name);
        }
        component.controllers.push_back(std::move(controller));
    }
    std::size_t children = in.u16();
    for (std::size_t i = 0; i < children; ++i)
        component.children.push_back(readChild(in, component, version));
    return component;
}

} // namespace

PackageDesc UIPackageReader::read(std::span<const std::uint8_t> bytes) {
    In in(bytes);
    for (char c : MAGIC) {
        if (in.u8() != static_cast<std::uint8_t>(c))
            throw UIPackageError("not a UI package");
    }
    std::uint16_t version = in.u16();
    if (version < OLDEST_VERSION || version > FORMAT_VERSION) {
        throw UIPackageError("unsupported UI package version " + std::to_string(version));
    }
    PackageDesc package;
    package.name = in.str();
    if (package.name.empty())
        throw UIPackageError("package without a name");
    // Version 1 has no picture section, not even a count, so the components follow the name
    // directly.
    if (version >= 2) {
        std::size_t pictures = in.u16();
        std::set<std::string> pictureNames;
        for (std::size_t i = 0; i < pictures; ++i) {
            PictureDesc picture;
            picture.name = in.str();
            picture.bytes = in.blob(MAX_PICTURE_BYTES);
            if (!pictureNames.insert(picture.name).second)
                throw UIPackageError("duplicate picture " + picture.name);
            package.pictures.push_back(std::move(picture));
        }
    }
    std::size_t components = in.u16();
    std::set<std::string> names;
    for (std::size_t i = 0; i < components; ++i) {
        ComponentDesc component = readComponent(in, version);
        // Lookup by name returns the first match, so a second component of the same name could
        // never be reached.
        if (!names.insert(component.name).second) {
            throw UIPackageError("duplicate component " + component.name);
        }
        package.components.push_back(std::move(component));
    }
    // Bytes left over mean that the counts and the data disagree, so the package is refused even
    // though every part was readable.
    if (!in.atEnd())
        throw UIPackageError("trailing bytes after the last component");
    return package;
}

} // namespace velmor::ui
