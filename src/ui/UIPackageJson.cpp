/*
 * Turns the JSON source of a package into a PackageDesc from the top down: the document with its
 * picture files, then components with their controllers, then children, with small helpers for
 * words, colours and numbers. A missing key mostly takes a fallback, while a value that cannot be
 * converted raises UIPackageError, to which the component and child names are added on the way up.
 * Limits of the binary format, such as font sizes and unique names, are not checked here but by
 * UIPackageReader, which UIPackageWriter runs on its own result.
 */
#include "ui/UIPackageJson.h"

#include "engine/Files.h"
#include "ui/UIPackageReader.h"

#include <nlohmann/json.hpp>

#include <map>

namespace velmor::ui {
namespace {

using nlohmann::json;

// Takes "#RRGGBB" or "#AARRGGBB", in either letter case. The key serves only to name the offending
// entry in the error text.
Color parseColor(const json &value, const std::string &key) {
    if (!value.is_string())
        throw UIPackageError(key + ": colour must be a \"#RRGGBB\" text");
    std::string text = value.get<std::string>();
    if (text.size() != 7 && text.size() != 9)
        throw UIPackageError(key + ": bad colour " + text);
    if (text[0] != '#')
        throw UIPackageError(key + ": bad colour " + text);
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            throw UIPackageError(key + ": bad colour " + text);
        // Each digit moves the earlier ones up by four bits: "#FF8000" ends as 0x00FF8000. Eight
        // digits fill the 32 bits exactly, so the length check above also rules out overflow.
        v = v << 4 | static_cast<std::uint32_t>(digit);
    }
    // Six digits carry no alpha, so the colour is made opaque: 0x00FF8000 becomes 0xFFFF8000. With
    // eight digits the first two are the alpha, and "#00FF8000" stays fully transparent.
    return text.size() == 7 ? 0xFF000000u | v : v;
}

// The fallback stands in for a missing key only. An explicit null where a text or number is
// expected is a wrong type and raises the error.
template <typename T> T get(const json &object, const char *key, T fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception &) {
        // The JSON library's exception is replaced here, because parseComponent catches only
        // UIPackageError to add the place of the mistake.
        throw UIPackageError(std::string(key) + ": wrong type");
    }
}

std::uint8_t getByte(const json &object, const char *key, int fallback) {
    // Read as an int first, so that 256 or -1 is refused instead of wrapping to 0 or 255 in the
    // byte.
    int v = get<int>(object, key, fallback);
    if (v < 0 || v > 255)
        throw UIPackageError(std::string(key) + ": out of range");
    return static_cast<std::uint8_t>(v);
}

std::string getString(const json &object, const char *key) {
    return get<std::string>(object, key, "");
}

Color getColor(const json &object, const char *key, Color fallback) {
    auto it = object.find(key);
    return it == object.end() ? fallback : parseColor(*it, key);
}

ChildKind parseKind(const std::string &kind) {
    static const std::map<std::string, ChildKind> kinds = {
        {"graph", ChildKind::Graph},   {"text", ChildKind::Text},
        {"button", ChildKind::Button}, {"progress", ChildKind::ProgressBar},
        {"list", ChildKind::List},     {"component", ChildKind::Component},
        {"image", ChildKind::Image},
    };
    // A missing "kind" arrives as an empty text, which is not in the table, so every child has to
    // state its kind.
    auto it = kinds.find(kind);
    if (it == kinds.end())
        throw UIPackageError("kind: unknown kind \"" + kind + "\"");
    return it->second;
}

std::uint8_t parseRelations(const json &child) {
    static const std::map<std::string, std::uint8_t> names = {
        {"centerX", RELATION_CENTER_X}, {"centerY", RELATION_CENTER_Y}, {"width", RELATION_WIDTH},
        {"height", RELATION_HEIGHT},    {"right", RELATION_RIGHT},      {"bottom", RELATION_BOTTOM},
    };
    std::uint8_t flags = RELATION_NONE;
    for (const auto &name : get<std::vector<std::string>>(child, "relations", {})) {
        auto it = names.find(name);
        if (it == names.end())
            throw UIPackageError("relations: unknown relation " + name);
        // The names combine as bits, so their order and repeats do not matter: ["centerX",
        // "bottom"] gives 1 | 32 = 33.
        flags |= it->second;
    }
    return flags;
}

TextAlign parseAlign(const std::string &align) {
    if (align.empty() || align == "left")
        return TextAlign::Left;
    if (align == "center")
        return TextAlign::Center;
    if (align == "right")
        return TextAlign::Right;
    throw UIPackageError("align: unknown alignment " + align);
}

// Reads the keys that have a meaning of their own for images. The package picture's name and the
// texture's asset path share the url field, and imageSource tells which of the two it holds.
void parseImage(const json &child, ChildDesc &d) {
    std::string picture = getString(child, "picture"), texture = getString(child, "texture");
    // Neither: an empty image that scripts fill.
    if (!picture.empty() && !texture.empty())
        throw UIPackageError("image: give \"picture\" or \"texture\", not both");
    // With neither key given, the source is Asset and the url is empty.
    d.imageSource = picture.empty() ? ImageSource::Asset : ImageSource::Package;
    d.url = picture.empty() ? texture : picture;
    std::string fill = getString(child, "fill");
    if (fill.empty() || fill == "stretch")
        d.imageFill = ImageFill::Stretch;
    else if (fill == "contain")
        d.imageFill = ImageFill::Contain;
    else
        throw UIPackageError("fill: unknown image fill " + fill);
    // A missing or empty list leaves all four borders at 0, which means no slicing.
    auto slice = get<std::vector<int>>(child, "slice", {});
    if (!slice.empty()) {
        if (slice.size() != 4)
            throw UIPackageError("slice: four numbers, left, top, right, bottom");
        for (int v : slice) {
            if (v < 0 || v > 65535)
                throw UIPackageError("slice: out of range");
        }
        // The range check above keeps these casts from losing anything. They are needed because
        // brace initialisation refuses to narrow an int to 16 bits.
        d.slice = {static_cast<std::uint16_t>(slice[0]), static_cast<std::uint16_t>(slice[1]),
                   static_cast<std::uint16_t>(slice[2]), static_cast<std::uint16_t>(slice[3])};
    }
    d.imageColor = getColor(child, "color", 0xFFFFFFFF);
}

ScaleMode parseScaleMode(const std::string &mode) {
    // The empty text is listed beside "none" because getString returns it when the component has
    // no "scale" key.
    static const std::map<std::string, ScaleMode> modes = {
        {"", ScaleMode::None},
        {"none", ScaleMode::None},
        {"fit", ScaleMode::Fit},
        {"expand", ScaleMode::Expand},
        {"matchWidth", ScaleMode::MatchWidth},
        {"matchHeight", ScaleMode::MatchHeight},
    };
    auto it = modes.find(mode);
    if (it == modes.end())
        throw UIPackageError("scale: unknown scale mode " + mode);
    return it->second;
}

// Reads the keys of all kinds whatever the child's kind is; the writer later stores only the
// fields that belong to the kind. Only "fill" has to be read differently for images.
ChildDesc parseChild(const json &child) {
    if (!child.is_object())
        throw UIPackageError("children: each child must be an object");
    ChildDesc d;
    d.kind = parseKind(getString(child, "kind"));
    d.name = getString(child, "name");
    d.x = get<std::int32_t>(child, "x", 0);
    d.y = get<std::int32_t>(child, "y", 0);
    d.width = get<std::int32_t>(child, "width", 0);
    d.height = get<std::int32_t>(child, "height", 0);
    d.relations = parseRelations(child);
    if (auto gear = child.find("gear"); gear != child.end()) {
        d.gearController = getString(*gear, "controller");
        for (int page : get<std::vector<int>>(*gear, "pages", {})) {
            // gearPages has 32 bits, so page 31 is the last one that can be named, and a shift by
            // 32 or more would be undefined.
            if (page < 0 || page >= 32)
                throw UIPackageError("gear: page out of range");
            // Pages [0, 2] give 1 | 4 = 5. Naming a page twice changes nothing.
            d.gearPages |= 1u << page;
        }
    }
    // For an image "fill" is a word such as "contain", which parseColor would refuse; parseImage
    // reads it instead.
    if (d.kind != ChildKind::Image)
        d.fillColor = getColor(child, "fill", d.fillColor);
    d.lineColor = getColor(child, "line", d.lineColor);
    // Giving a line colour is enough to get an outline: the size is then 1 unless "lineSize" says
    // otherwise, and 0 when there is no colour.
    d.lineSize = getByte(child, "lineSize", d.lineColor ? 1 : 0);
    d.text = getString(child, "text");
    d.textColor = getColor(child, "color", d.textColor);
    d.fontSize = getByte(child, "fontSize", d.fontSize);
    d.align = parseAlign(getString(child, "align"));
    d.min = get<std::int32_t>(child, "min", d.min);
    d.max = get<std::int32_t>(child, "max", d.max);
    d.value = get<std::int32_t>(child, "value", d.value);
    d.barColor = getColor(child, "bar", d.barColor);
    d.url = getString(child, "url");
    d.lineGap = get<std::int32_t>(child, "lineGap", 0);
    d.titleColor = getColor(child, "percentColor", 0);
    // Must follow the reading of "fontSize", whose value it falls back on.
    d.titleFontSize = getByte(child, "percentSize", d.fontSize);
    if (d.kind == ChildKind::Image)
        parseImage(child, d);
    return d;
}

ComponentDesc parseComponent(const json &component) {
    if (!component.is_object())
        throw UIPackageError("components: each entry must be an object");
    ComponentDesc d;
    d.name = getString(component, "name");
    d.width = get<std::int32_t>(component, "width", 0);
    d.height = get<std::int32_t>(component, "height", 0);
    d.background = getColor(component, "background", 0);
    d.scaleMode = parseScaleMode(getString(component, "scale"));
    for (const auto &controller : get<json>(component, "controllers", json::array())) {
        ControllerDesc c;
        c.name = getString(controller, "name");
        c.pages = get<std::vector<std::string>>(controller, "pages", {});
        c.selected = get<std::uint16_t>(controller, "selected", 0);
        d.controllers.push_back(std::move(c));
    }
    for (const auto &child : get<json>(component, "children", json::array())) {
        try {
            d.children.push_back(parseChild(child));
        } catch (const UIPackageError &e) {
            // Puts the place in front of the message: a colour "#12" on child "ok" of component
            // "Main" reports "Main/ok: color: bad colour #12".
            throw UIPackageError(d.name + "/" + getString(child, "name") + ": " + e.what());
        }
    }
    return d;
}

} // namespace

PackageDesc UIPackageJson::parse(const std::string &text, const std::filesystem::path &folder) {
    // With exceptions turned off, malformed text yields a discarded value, so bad syntax also
    // leaves here as UIPackageError and not as an exception of the JSON library.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        throw UIPackageError("a UI package source must be a JSON object");
    }
    PackageDesc package;
    package.name = getString(doc, "name");
    // Kept in a variable: items() only refers to the object, which must outlive the loop.
    const json pictures = get<json>(doc, "pictures", json::object());
    // The library keeps object keys sorted, so pictures enter the package in name order, whatever
    // their order in the source.
    for (const auto &[name, file] : pictures.items()) {
        if (!file.is_string())
            throw UIPackageError("pictures: " + name + ": a file name inside the source's folder");
        // An empty folder, the default argument, stands for the current directory.
        auto path =
            engine::Files::resolveInside(folder.empty() ? "." : folder, file.get<std::string>());
        if (!path)
            throw UIPackageError("pictures: " + name + ": a file name inside the source's folder");
        // The reader's own limit is used, so a picture that is accepted here is not too large for
        // the finished package.
        auto bytes = engine::Files::readWhole(*path, UIPackageReader::MAX_PICTURE_BYTES);
        if (!bytes)
            throw UIPackageError("pictures: " + name + ": cannot read " + file.get<std::string>());
        package.pictures.push_back({name, std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
    }
    for (const auto &component : get<json>(doc, "components", json::array())) {
        package.components.push_back(parseComponent(component));
    }
    return package;
}

} // namespace velmor::ui
