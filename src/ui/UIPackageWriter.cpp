/*
 * Encodes a PackageDesc into descriptor bytes, appending to one growing buffer in the order in
 * which UIPackageReader takes them back. The version is chosen first from the content and passed
 * down, because it decides which fields are written. Counts, string lengths and picture sizes are
 * checked before they are narrowed, and the finished bytes are read back once, so other invalid
 * values also end in UIPackageError.
 */
#include "ui/UIPackageWriter.h"

#include "ui/UIPackageReader.h"

#include <limits>
#include <string>

namespace velmor::ui {
namespace {

constexpr std::size_t MAX_PAGES = 32; // the visibility gear is a 32-bit page mask

// Collects the output. Wider numbers are built from u8, so the high byte comes first on any
// machine: 300 is written as 0x01 0x2C.
class Out {
public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void count(std::size_t n, const char *what) {
        // Without this check the cast would wrap: 65536 items would be written as a count of 0,
        // with the items still following.
        if (n > std::numeric_limits<std::uint16_t>::max()) {
            throw UIPackageError(std::string("too many ") + what);
        }
        u16(static_cast<std::uint16_t>(n));
    }
    void str(const std::string &s) {
        // The limit is in bytes, not characters, so text outside ASCII reaches it with fewer
        // characters.
        if (s.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw UIPackageError("string too long: " + s.substr(0, 32) + "...");
        }
        u16(static_cast<std::uint16_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// The counterpart of readKindFields: a field added or moved here needs the same change there.
// Fields that the kind does not use are dropped.
void writeKindFields(Out &out, const ChildDesc &child, int version) {
    switch (child.kind) {
    case ChildKind::Graph:
        out.u32(child.fillColor);
        out.u32(child.lineColor);
        out.u8(child.lineSize);
        break;
    case ChildKind::Text:
        out.str(child.text);
        out.u32(child.textColor);
        out.u8(child.fontSize);
        out.u8(static_cast<std::uint8_t>(child.align));
        break;
    case ChildKind::Button:
        out.str(child.text);
        out.u32(child.fillColor);
        out.u32(child.lineColor);
        out.u32(child.textColor);
        out.u8(child.fontSize);
        break;
    case ChildKind::ProgressBar:
        out.i32(child.min);
        out.i32(child.max);
        out.i32(child.value);
        out.u32(child.fillColor);
        out.u32(child.barColor);
        // Version 1 is chosen only when no bar has a title colour, so leaving these two fields out
        // hides no percentage.
        if (version >= 2) {
            out.u32(child.titleColor);
            out.u8(child.titleFontSize);
        }
        break;
    case ChildKind::List:
        out.str(child.url);
        out.i32(child.lineGap);
        break;
    case ChildKind::Component:
        out.str(child.url);
        break;
    case ChildKind::Image:
        out.u8(static_cast<std::uint8_t>(child.imageSource));
        out.str(child.url);
        out.u8(static_cast<std::uint8_t>(child.imageFill));
        out.u16(child.slice.left);
        out.u16(child.slice.top);
        out.u16(child.slice.right);
        out.u16(child.slice.bottom);
        out.u32(child.imageColor);
        break;
    }
}

void writeComponent(Out &out, const ComponentDesc &component, int version) {
    out.str(component.name);
    out.i32(component.width);
    out.i32(component.height);
    out.u32(component.background);
    // In version 1 every scale mode is None, which is also what the reader assumes when the byte
    // is absent.
    if (version >= 2)
        out.u8(static_cast<std::uint8_t>(component.scaleMode));
    out.count(component.controllers.size(), "controllers");
    for (const auto &controller : component.controllers) {
        if (controller.pages.size() > MAX_PAGES) {
            throw UIPackageError("too many pages in controller " + controller.name);
        }
        out.str(controller.name);
        out.count(controller.pages.size(), "pages");
        for (const auto &page : controller.pages)
            out.str(page);
        out.u16(controller.selected);
    }
    // Children must come after the controllers, since the reader looks up each gear controller
    // among those already read.
    out.count(component.children.size(), "children");
    for (const auto &child : component.children) {
        // The enumerator's number is what is stored, so renumbering ChildKind would change the
        // meaning of existing packages.
        out.u8(static_cast<std::uint8_t>(child.kind));
        out.str(child.name);
        out.i32(child.x);
        out.i32(child.y);
        out.i32(child.width);
        out.i32(child.height);
        out.u8(child.relations);
        out.str(child.gearController);
        out.u32(child.gearPages);
        writeKindFields(out, child, version);
    }
}

} // namespace

std::vector<std::uint8_t> UIPackageWriter::write(const PackageDesc &package) {
    Out out;
    for (char c : UIPackageReader::MAGIC)
        out.u8(static_cast<std::uint8_t>(c));
    // A package that needs nothing new is written as version 1, byte for byte as before, so
    // that older clients keep reading it.
    const int version =
        package.needsVersion2() ? UIPackageReader::FORMAT_VERSION : UIPackageReader::OLDEST_VERSION;
    out.u16(static_cast<std::uint16_t>(version));
    out.str(package.name);
    if (version >= 2) {
        out.count(package.pictures.size(), "pictures");
        for (const auto &picture : package.pictures) {
            // The check comes before the size is cast to 32 bits, and uses the limit that the
            // reader applies to the same length.
            if (picture.bytes.size() > UIPackageReader::MAX_PICTURE_BYTES)
                throw UIPackageError("picture too large: " + picture.name);
            out.str(picture.name);
            out.u32(static_cast<std::uint32_t>(picture.bytes.size()));
            out.bytes.insert(out.bytes.end(), picture.bytes.begin(), picture.bytes.end());
        }
    }
    out.count(package.components.size(), "components");
    for (const auto &component : package.components)
        writeComponent(out, component, version);
    // Checking the result with the reader keeps the tool from building a package that the
    // client would refuse (a bad font size, an unknown gear controller, a duplicate name).
    UIPackageReader::read(out.bytes);
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // buffer would be copied.
    return std::move(out.bytes);
}

} // namespace velmor::ui
