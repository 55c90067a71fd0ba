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
};

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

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
    // List: item component URL and the gap between items. Component: the URL to instantiate.
    std::string url;
    std::int32_t lineGap = 0;
};

struct ComponentDesc {
    std::string name;
    std::int32_t width = 0, height = 0;
    Color background = 0;
    std::vector<ControllerDesc> controllers;
    std::vector<ChildDesc> children;
};

struct PackageDesc {
    std::string name;
    std::vector<ComponentDesc> components;

    const ComponentDesc *find(const std::string &componentName) const;
};

} // namespace velmor::ui
