#pragma once
// The in-memory form of a UI package descriptor ("<package path>_fui.bytes"). The reader and the
// writer convert between this and the bytes documented in docs/ui-package.md; the toolkit builds
// live objects from it.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::ui {

// Colours are 0xAARRGGBB; an alpha of 0 draws nothing.
using Color = std::uint32_t;

enum class ChildKind : std::uint8_t {
    Graph = 0,
    Text = 1,
    Button = 2,
    ProgressBar = 3,
    List = 4,
    Component = 5,
    Image = 6,
};

// Where an image child's picture comes from: a picture stored in the package itself, or a
// texture the resource manager loads by asset path.
enum class ImageSource : std::uint8_t { Package = 0, Asset = 1 };

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// How a component's design size meets the size it is shown at. None keeps pixels as they are
// (relations adapt the layout); the others scale the content: Fit shows the whole design area,
// centred, with the rest of the component in its background (letterbox); Expand scales the same
// way but gives the children the whole component, so relations fill the rest; MatchWidth and
// MatchHeight scale so that one side matches and relations handle the other.
enum class ScaleMode : std::uint8_t {
    None = 0,
    Fit = 1,
    Expand = 2,
    MatchWidth = 3,
    MatchHeight = 4
};

// How a child follows its parent's size when the parent is resized from its design size.
enum RelationFlags : std::uint8_t {
    RELATION_NONE = 0,
    RELATION_CENTER_X = 1, // keep the child centred horizontally
    RELATION_CENTER_Y = 2, // keep it centred vertically
    RELATION_WIDTH = 4,    // keep both side margins (the child stretches)
    RELATION_HEIGHT = 8,   // keep top and bottom margins
    RELATION_RIGHT = 16,   // keep the right margin (the child moves)
    RELATION_BOTTOM = 32,  // keep the bottom margin
    RELATION_ALL = 63,
};

// How a picture fills its object: stretched to it, or scaled in proportion to fit inside it.
enum class ImageFill : std::uint8_t { Stretch = 0, Contain = 1 };

// 9-slice borders in texture pixels; all 0 draws the picture whole.
struct ImageSlice {
    std::uint16_t left = 0, top = 0, right = 0, bottom = 0;
    bool any() const { return left || top || right || bottom; }
    bool operator==(const ImageSlice &) const = default;
};

struct ControllerDesc {
    std::string name;
    std::vector<std::string> pages;
    std::uint16_t selected = 0;
};

struct ChildDesc {
    ChildKind kind = ChildKind::Graph;
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::uint8_t relations = RELATION_NONE;
    // Shown only while this controller of the parent is on one of gearPages (bit n = page n);
    // an empty name shows the child always.
    std::string gearController;
    std::uint32_t gearPages = 0;

    // Graph, Button, ProgressBar (track): fill and outline.
    Color fillColor = 0;
    Color lineColor = 0;
    std::uint8_t lineSize = 0;
    // Text, Button (title).
    std::string text;
    Color textColor = 0xFFFFFFFF;
    std::uint8_t fontSize = 1; // pixel scale of the built-in font
    TextAlign align = TextAlign::Left;
    // ProgressBar.
    std::int32_t min = 0, max = 100, value = 0;
    Color barColor = 0xFF3CB371;
    // ProgressBar: the percentage over the bar (alpha 0: none).
    Color titleColor = 0;
    std::uint8_t titleFontSize = 1;
    // List: item component URL and the gap between items. Component: the URL to instantiate.
    // Image: the package picture's name or the texture's asset path.
    std::string url;
    std::int32_t lineGap = 0;
    // Image.
    ImageSource imageSource = ImageSource::Package;
    ImageFill imageFill = ImageFill::Stretch;
    ImageSlice slice;
    Color imageColor = 0xFFFFFFFF;
};

struct ComponentDesc {
    std::string name;
    std::int32_t width = 0, height = 0;
    Color background = 0;
    ScaleMode scaleMode = ScaleMode::None;
    std::vector<ControllerDesc> controllers;
    std::vector<ChildDesc> children;
};

// A picture file (PNG or JPEG) carried in the package, named for its image children.
struct PictureDesc {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct PackageDesc {
    std::string name;
    std::vector<PictureDesc> pictures;
    std::vector<ComponentDesc> components;

    // True when the package uses anything only format version 2 can carry.
    bool needsVersion2() const;

    const ComponentDesc *find(const std::string &componentName) const;
};

} // namespace velmor::ui
