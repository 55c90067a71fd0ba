/*
 * Pins down the binary package format from both sides. Hand-written byte arrays sit next to
 * functions that build the same packages as structures, so the writer is checked against the bytes
 * and the reader against the fields. A round trip covers further child kinds, and copies of the
 * arrays, spoiled at fixed offsets, must be refused with UIPackageError. Those offsets are counted
 * by hand, so a change to an array or to the format means recounting them. Version 1 is kept for
 * packages that use nothing newer; version 2 adds pictures, design scaling and images.
 */
#include "ui/UIPackageReader.h"
#include "ui/UIPackageWriter.h"

#include <gtest/gtest.h>

using namespace velmor::ui;

namespace {

// Fields left unset here still reach the bytes through their defaults: the white colour and font
// size 1 in the array below come from ChildDesc, not from this function.
PackageDesc tinyPackage() {
    PackageDesc p;
    p.name = "P";
    ComponentDesc c;
    c.name = "C";
    c.width = 2;
    c.height = 3;
    ChildDesc t;
    t.kind = ChildKind::Text;
    t.name = "t";
    t.y = 1;
    t.width = 4;
    t.height = 5;
    t.text = "hi";
    t.align = TextAlign::Center;
    c.children.push_back(t);
    p.components.push_back(c);
    return p;
}

// Numbers are stored high byte first. Strings and lists carry a two-byte length or count before
// their content, while positions, sizes and colours take four bytes. The tests below index into
// this array: the package name's length ends at byte 7, the width starts at 14, the child's kind
// is at 30 and its gear name's length at 51.
const std::vector<std::uint8_t> TINY_BYTES = {
    'V', 'U', 'I', 'P', 0,    1,                         // magic, version
    0,   1,   'P',                                       // package name
    0,   1,                                              // one component
    0,   1,   'C', 0,   0,    0,    2,    0,    0, 0, 3, // name, width, height
    0,   0,   0,   0,                                    // no background
    0,   0,                                              // no controllers
    0,   1,                                              // one child
    1,   0,   1,   't',                                  // text "t"
    0,   0,   0,   0,   0,    0,    0,    1,             // x, y
    0,   0,   0,   4,   0,    0,    0,    5,             // width, height
    0,   0,   0,   0,   0,    0,    0,                   // relations, no gear, pages
    0,   2,   'h', 'i', 0xFF, 0xFF, 0xFF, 0xFF, 1, 1,    // text, colour, font size, centred
};

} // namespace

TEST(UIPackageReaderTest, WriterProducesTheDocumentedBytes) {
    // Comparing whole arrays also catches a change that writer and reader make together, which a
    // round trip would not notice.
    EXPECT_EQ(UIPackageWriter::write(tinyPackage()), TINY_BYTES);
}

TEST(UIPackageReaderTest, ReadsTheDocumentedBytes) {
    PackageDesc p = UIPackageReader::read(TINY_BYTES);
    ASSERT_EQ(p.name, "P");
    ASSERT_EQ(p.components.size(), 1u);
    const ComponentDesc &c = p.components[0];
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, 3);
    ASSERT_EQ(c.children.size(), 1u);
    EXPECT_EQ(c.children[0].kind, ChildKind::Text);
    EXPECT_EQ(c.children[0].text, "hi");
    EXPECT_EQ(c.children[0].y, 1);
    EXPECT_EQ(c.children[0].align, TextAlign::Center);
}

// Reads back what the writer produced, with values chosen to be easily lost: a negative position,
// a colour with its top bit set, text outside ASCII, and a gear mask with a gap. Images are left
// to the version 2 test.
TEST(UIPackageReaderTest, EveryKindRoundTrips) {
    PackageDesc p;
    p.name = "All";
    ComponentDesc c;
    c.name = "Main";
    c.width = 100;
    c.height = 50;
    c.background = 0x80112233;
    // Three pages with the last one selected: 2 is the highest index that is still valid.
    c.controllers.push_back({"state", {"a", "b", "c"}, 2});
    // Adds a child with the shared fields filled in and returns a reference to it, so that each
    // call sets only what its kind needs. The reference points into the vector and may dangle once
    // the next child is added.
    auto add = [&](ChildKind kind, const char *name) -> ChildDesc & {
        ChildDesc d;
        d.kind = kind;
        d.name = name;
        d.x = -5;
        d.width = 10;
        d.height = 10;
        d.relations = RELATION_CENTER_X | RELATION_BOTTOM;
        d.gearController = "state";
        // Bits 0 and 2: the child belongs to pages "a" and "c" but not to "b".
        d.gearPages = 0b101;
        c.children.push_back(d);
        return c.children.back();
    };
    add(ChildKind::Graph, "g").fillColor = 0xFF010203;
    add(ChildKind::Text, "t").text = "文字";
    add(ChildKind::Button, "b").text = "OK";
    // All changes through bar must come before the next add, which may move the children to new
    // storage.
    auto &bar = add(ChildKind::ProgressBar, "p");
    bar.value = 42;
    bar.barColor = 0xFF00FF00;
    auto &list = add(ChildKind::List, "l");
    list.url = "ui://All/Item";
    list.lineGap = 3;
    // The package has no component called Item, yet it must survive the trip: urls are carried as
    // text and not resolved by writer or reader.
    add(ChildKind::Component, "n").url = "ui://All/Item";
    // The component is copied here, so it has to be complete by now.
    p.components.push_back(c);

    PackageDesc back = UIPackageReader::read(UIPackageWriter::write(p));
    ASSERT_EQ(back.components.size(), 1u);
    const auto &b = back.components[0];
    EXPECT_EQ(b.background, 0x80112233u);
    ASSERT_EQ(b.controllers.size(), 1u);
    EXPECT_EQ(b.controllers[0].pages, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b.controllers[0].selected, 2);
    ASSERT_EQ(b.children.size(), 6u);
    // The shared fields are checked for every kind, because one byte too many or too few in a
    // kind's own data would shift the children after it.
    for (const auto &child : b.children) {
        SCOPED_TRACE(child.name);
        EXPECT_EQ(child.x, -5);
        EXPECT_EQ(child.relations, RELATION_CENTER_X | RELATION_BOTTOM);
        EXPECT_EQ(child.gearController, "state");
        EXPECT_EQ(child.gearPages, 0b101u);
    }
    EXPECT_EQ(b.children[0].fillColor, 0xFF010203u);
    EXPECT_EQ(b.children[1].text, "文字");
    EXPECT_EQ(b.children[2].text, "OK");
    EXPECT_EQ(b.children[3].value, 42);
    EXPECT_EQ(b.children[3].barColor, 0xFF00FF00u);
    EXPECT_EQ(b.children[4].url, "ui://All/Item");
    EXPECT_EQ(b.children[4].lineGap, 3);
    EXPECT_EQ(b.children[5].url, "ui://All/Item");
}

TEST(UIPackageReaderTest, MalformedInputIsRefused) {
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> &)> spoil;
    };
    // Each case changes one thing in the valid bytes. For example, byte 7 set to 0xFF makes the
    // package name 255 bytes long in an array of 67, and byte 14 set to 0xFF turns the width into
    // 0xFF000002, which is negative as a signed number. Cutting to 12 bytes ends the data halfway
    // through the component name's length.
    const Case cases[] = {
        {"empty", [](auto &b) { b.clear(); }},
        {"wrong magic", [](auto &b) { b[0] = 'X'; }},
        {"other version", [](auto &b) { b[5] = 2; }},
        {"truncated in a string", [](auto &b) { b.resize(12); }},
        {"truncated at the end", [](auto &b) { b.pop_back(); }},
        {"trailing byte", [](auto &b) { b.push_back(0); }},
        {"string longer than the data", [](auto &b) { b[7] = 0xFF; }},
        {"unknown child kind", [](auto &b) { b[30] = 9; }},
        {"a version from the future", [](auto &b) { b[5] = 3; }},
        {"the image kind in a version 1 package", [](auto &b) { b[30] = 6; }},
        {"negative width", [](auto &b) { b[14] = 0xFF; }},
        {"font size 0", [](auto &b) { b[b.size() - 2] = 0; }},
        {"bad alignment", [](auto &b) { b.back() = 3; }},
        {"gear on an unknown controller",
         [](auto &b) {
             // Give the child a gear name "s": the component has no controllers.
             std::size_t gear = 51;
             // The length takes bytes 51 and 52, so its low byte becomes 1 and the letter goes in
             // at 53, ahead of the page mask. The rest only moves along by one byte and stays well
             // formed, which leaves the unknown controller as the one reason to refuse.
             b[gear + 1] = 1;
             b.insert(b.begin() + static_cast<long>(gear) + 2, 's');
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one spoiled byte cannot hide behind another.
        auto bytes = TINY_BYTES;
        c.spoil(bytes);
        EXPECT_THROW(UIPackageReader::read(bytes), UIPackageError);
    }
}

namespace {

// Version 2: a picture, design scaling, an image and a bar with its percentage.
PackageDesc versionTwoPackage() {
    // Neither the bar's range nor the image's source is set, so the bytes below also pin their
    // defaults: 0 to 100, and a picture from the package.
    PackageDesc p;
    p.name = "P";
    p.pictures.push_back({"a", {1, 2, 3}});
    ComponentDesc c;
    c.name = "C";
    c.width = 2;
    c.height = 3;
    c.scaleMode = ScaleMode::Expand;
    ChildDesc i;
    i.kind = ChildKind::Image;
    i.name = "i";
    i.width = 4;
    i.height = 5;
    i.url = "a";
    i.imageFill = ImageFill::Contain;
    // Four different numbers, so that a swapped side would show in the bytes.
    i.slice = {1, 2, 3, 4};
    i.imageColor = 0x80FFFFFF;
    ChildDesc b;
    b.kind = ChildKind::ProgressBar;
    b.name = "b";
    b.width = 4;
    b.height = 5;
    b.value = 7;
    b.fillColor = 0xFF000000;
    b.barColor = 0xFF00FF00;
    b.titleColor = 0xFFFFFFFF;
    b.titleFontSize = 2;
    c.children = {i, b};
    p.components.push_back(c);
    return p;
}

// Compared with version 1, the picture list stands between the package name and the components,
// and each component has a scale mode after its background. Picture lengths take four bytes,
// unlike the two of strings. The spoiled cases rely on these places: 14 to 17 for the picture's
// length, 38 for the scale mode, 43 for the first child's kind, 70 for the image source and 74 for
// its fill.
const std::vector<std::uint8_t> VERSION_TWO_BYTES = {
    'V',  'U',  'I',  'P',  0,    2, 0,    1,   'P',             // magic, version 2, name
    0,    1,    0,    1,    'a',  0, 0,    0,   3,   1, 2, 3,    // one picture "a" of 3 bytes
    0,    1,    0,    1,    'C',  0, 0,    0,   2,   0, 0, 0, 3, // one component "C", 2 x 3
    0,    0,    0,    0,    2,                                   // no background, expand
    0,    0,    0,    2,                                         // no controllers, 2 children
    6,    0,    1,    'i',  0,    0, 0,    0,   0,   0, 0, 0,    // image "i" at 0, 0
    0,    0,    0,    4,    0,    0, 0,    5,                    // 4 x 5
    0,    0,    0,    0,    0,    0, 0,                          // no relations, no gear
    0,    0,    1,    'a',  1,                                   // package picture "a", contain
    0,    1,    0,    2,    0,    3, 0,    4,                    // slice 1 2 3 4
    0x80, 0xFF, 0xFF, 0xFF,                                      // colour
    3,    0,    1,    'b',  0,    0, 0,    0,   0,   0, 0, 0,    // bar "b" at 0, 0
    0,    0,    0,    4,    0,    0, 0,    5,                    // 4 x 5
    0,    0,    0,    0,    0,    0, 0,                          // no relations, no gear
    0,    0,    0,    0,    0,    0, 0,    100, 0,   0, 0, 7,    // 0 to 100, value 7
    0xFF, 0,    0,    0,    0xFF, 0, 0xFF, 0,                    // track, bar
    0xFF, 0xFF, 0xFF, 0xFF, 2,                                   // percentage colour and size
};

} // namespace

TEST(UIPackageReaderTest, VersionTwoHasTheDocumentedBytes) {
    EXPECT_EQ(UIPackageWriter::write(versionTwoPackage()), VERSION_TWO_BYTES);
    PackageDesc p = UIPackageReader::read(VERSION_TWO_BYTES);
    ASSERT_EQ(p.pictures.size(), 1u);
    EXPECT_EQ(p.pictures[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_EQ(p.components.size(), 1u);
    EXPECT_EQ(p.components[0].scaleMode, ScaleMode::Expand);
    const auto &i = p.components[0].children.at(0);
    EXPECT_EQ(i.kind, ChildKind::Image);
    EXPECT_EQ(i.imageSource, ImageSource::Package);
    EXPECT_EQ(i.imageFill, ImageFill::Contain);
    EXPECT_EQ(i.slice, (ImageSlice{1, 2, 3, 4}));
    EXPECT_EQ(i.imageColor, 0x80FFFFFFu);
    const auto &b = p.components[0].children.at(1);
    EXPECT_EQ(b.titleColor, 0xFFFFFFFFu);
    EXPECT_EQ(b.titleFontSize, 2);
}

// The writer picks the version from the content: byte 5 stays 1 until a field needs version 2, and
// a scale mode alone is enough for that.
TEST(UIPackageReaderTest, PackagesWithNothingNewStayVersionOne) {
    EXPECT_EQ(UIPackageWriter::write(tinyPackage())[5], 1);
    auto p = tinyPackage();
    p.components[0].scaleMode = ScaleMode::Fit;
    EXPECT_EQ(UIPackageWriter::write(p)[5], 2);
}

TEST(UIPackageReaderTest, MalformedVersionTwoInputIsRefused) {
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> &)> spoil;
    };
    // Byte 14 is the highest of the picture's length, so 1 there declares 0x01000003, or 16777219
    // bytes. Byte 16 set to 0xFF declares 65283, far more than the data that follows. Cutting to
    // 19 bytes leaves one of the picture's three bytes.
    const Case cases[] = {
        {"unknown scale mode", [](auto &b) { b[38] = 5; }},
        {"unknown image source", [](auto &b) { b[70] = 2; }},
        {"unknown image fill", [](auto &b) { b[74] = 2; }},
        {"percentage font size 0", [](auto &b) { b.back() = 0; }},
        {"percentage font size 17", [](auto &b) { b.back() = 17; }},
        {"picture over the limit", [](auto &b) { b[14] = 0x01; }},
        {"picture longer than the data", [](auto &b) { b[16] = 0xFF; }},
        {"truncated in the picture", [](auto &b) { b.resize(19); }},
        {"unknown child kind", [](auto &b) { b[43] = 7; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = VERSION_TWO_BYTES;
        c.spoil(bytes);
        EXPECT_THROW(UIPackageReader::read(bytes), UIPackageError);
    }
    auto p = versionTwoPackage();
    p.pictures.push_back(p.pictures[0]);
    EXPECT_THROW(UIPackageWriter::write(p), UIPackageError); // duplicate picture name
}

// The writer checks before its output can reach a reader. Each step starts from a new valid
// package, so only the change just made can be the cause.
TEST(UIPackageReaderTest, WriterRefusesWhatTheReaderWouldRefuse) {
    auto p = tinyPackage();
    p.components[0].children[0].fontSize = 0;
    EXPECT_THROW(UIPackageWriter::write(p), UIPackageError);

    p = tinyPackage();
    p.components.push_back(p.components[0]);
    EXPECT_THROW(UIPackageWriter::write(p), UIPackageError); // duplicate component name

    p = tinyPackage();
    // A string's length is stored in two bytes and cannot exceed 65535, so 70000 characters cannot
    // be represented.
    p.components[0].children[0].text = std::string(70000, 'x');
    EXPECT_THROW(UIPackageWriter::write(p), UIPackageError);

    p = tinyPackage();
    // With a single page, 0 is the only valid selection.
    p.components[0].controllers.push_back({"c", {"a"}, 1});
    EXPECT_THROW(UIPackageWriter::write(p), UIPackageError); // selected page out of range
}
