// The image kind: pictures carried by the package and textures from the loader, found on the
// drawn frame at the image's place in their own colours; stretched, kept in proportion, and as a
// 9-slice whose borders keep their width.
#include "ui/GImage.h"

#include "engine/Debug.h"
#include "engine/ImageCodec.h"
#include "ui/GComponent.h"
#include "ui/GRoot.h"
#include "ui/Renderer.h"
#include "ui/UIPackageWriter.h"
#include "ui/UIPackages.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::ui;
using namespace velmor::ui::test;

namespace {

// Opaque dark grey, unlike any colour the test pictures use, so a probe that reads it shows that
// nothing was painted there. Alpha sits in the top byte, and rgb() drops it before comparing.
constexpr Color BACKGROUND = 0xFF101010;
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255};

// Four quadrants, in UI terms: red top-left, green top-right, blue bottom-left, white
// bottom-right (picture rows run bottom-up).
engine::Image quadrants(int w, int h) {
    engine::Image image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Picture rows count from the bottom, so y >= h / 2 is the upper half on screen: with
            // h = 8, rows 4 to 7 are red and green. An odd size gives the extra row to the top and
            // the extra column to the right.
            bool top = y >= h / 2, left = x < w / 2;
            engine::Color32 c =
                top ? (left ? engine::Color32{255, 0, 0} : engine::Color32{0, 255, 0})
                    : (left ? engine::Color32{0, 0, 255} : engine::Color32{255, 255, 255});
            image.setPixel32(x, y, c);
        }
    }
    return image;
}

// A border of one colour `border` texels wide around a centre of another.
engine::Image framed(int size, int border, engine::Color32 edge, engine::Color32 centre) {
    engine::Image image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // framed(9, 3, ...) leaves texels 3 to 5 on both axes as a 3x3 centre. If twice the
            // border reaches the size, no texel passes this test and the whole picture has the
            // edge colour.
            bool inside = x >= border && y >= border && x < size - border && y < size - border;
            image.setPixel32(x, y, inside ? centre : edge);
        }
    return image;
}

// Renders into a fresh frame with a fresh font cache, so nothing carries over from one call to the
// next. A test can change an object and draw the same root again to compare the results.
engine::Image draw(const GComponent &root, int w, int h) {
    FontCache fonts;
    Renderer renderer(fonts);
    engine::Image frame(w, h);
    renderer.render(root, frame, BACKGROUND);
    return frame;
}

ChildDesc imageChild(const std::string &name, ImageSource source, const std::string &url, int x,
                     int y, int w, int h) {
    // What url means depends on the source: for Package it is the name of a picture in the same
    // package, for Asset it is the path handed to the texture loader.
    ChildDesc d;
    d.kind = ChildKind::Image;
    d.name = name;
    d.imageSource = source;
    d.url = url;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    return d;
}

// Checks the four quadrant colours inside the rectangle and the background around it.
void expectQuadrants(const engine::Image &f, int x, int y, int w, int h) {
    // The probes sit at the middle of the quadrants, far from the seams, so the result doesn't
    // depend on how scaling treats the borders between colours. For 10, 20, 40, 30 they are (20,
    // 27), (40, 27), (20, 42) and (40, 42).
    EXPECT_EQ(at(f, x + w / 4, y + h / 4), RED);
    EXPECT_EQ(at(f, x + 3 * w / 4, y + h / 4), GREEN);
    EXPECT_EQ(at(f, x + w / 4, y + 3 * h / 4), BLUE);
    EXPECT_EQ(at(f, x + 3 * w / 4, y + 3 * h / 4), WHITE);
    // These four probes lie one pixel outside the edges; x + w is already the first column past
    // the image. The rectangle therefore needs a margin of at least one pixel inside the frame, or
    // at() would read beyond the picture.
    EXPECT_EQ(at(f, x - 1, y + h / 2), rgb(BACKGROUND));
    EXPECT_EQ(at(f, x + w, y + h / 2), rgb(BACKGROUND));
    EXPECT_EQ(at(f, x + w / 2, y - 1), rgb(BACKGROUND));
    EXPECT_EQ(at(f, x + w / 2, y + h), rgb(BACKGROUND));
}

} // namespace

TEST(GImageTest, APictureOfThePackageShowsAtTheImagesPlace) {
    PackageDesc p;
    p.name = "Cards";
    // The picture is stored as PNG bytes, so the colours checked at the end have passed through
    // encoding, the package and decoding. A flip of the rows on that way would put blue where red
    // is expected.
    p.pictures.push_back({"card", engine::ImageCodec::encodePng(quadrants(8, 8))});
    ComponentDesc c;
    c.name = "Table";
    c.width = 100;
    c.height = 80;
    c.children.push_back(imageChild("pic", ImageSource::Package, "card", 10, 20, 40, 30));
    p.components.push_back(c);
    BuiltinResources builtins;
    // The resource is stored with the suffix _fui, while the package is added below as ui/Cards
    // without it. Both strings must keep the same stem for the package to be found.
    builtins.add("ui/Cards_fui", UIPackageWriter::write(p));
    UIPackages packages(builtins);
    ASSERT_TRUE(packages.addPackageFromBuiltin("ui/Cards"));
    auto table =
        std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://Cards/Table"));
    // The cast gives null when the URL yields nothing or an object of another kind, so this must
    // hold before table is used.
    ASSERT_TRUE(table);
    auto image = table->getChildAs<GImage>("pic");
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->texture());
    // The width is that of the decoded picture, 8 texels, not the 40 pixels the image takes up on
    // screen. Nothing has been drawn yet, so the texture is already there once the object exists.
    EXPECT_EQ(image->texture()->width(), 8);
    auto root = GRoot::create(100, 80);
    root->addChild(table);
    expectQuadrants(draw(*root, 100, 80), 10, 20, 40, 30);
}

TEST(GImageTest, ATextureComesFromTheLoaderByAssetPath) {
    PackageDesc p;
    p.name = "Lobby";
    ComponentDesc c;
    c.name = "Main";
    c.width = 64;
    c.height = 64;
    c.children.push_back(
        imageChild("avatar", ImageSource::Asset, "textures/avatar.png", 8, 8, 32, 32));
    p.components.push_back(c);
    BuiltinResources builtins;
    builtins.add("ui/Lobby_fui", UIPackageWriter::write(p));
    UIPackages packages(builtins);
    std::vector<std::string> asked;
    auto texture = std::make_shared<const engine::Image>(quadrants(4, 4));
    // The loader has to be in place before the component is created, because the path is asked for
    // during creation. It stores into asked by reference, which lets the test see the calls.
    packages.setTextureLoader([&](const std::string &path) -> std::shared_ptr<const engine::Image> {
        asked.push_back(path);
        return texture;
    });
    ASSERT_TRUE(packages.addPackageFromBuiltin("ui/Lobby"));
    auto main =
        std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://Lobby/Main"));
    ASSERT_TRUE(main);
    // One entry means one request for the one image, with the path exactly as the description
    // gives it, without a package prefix.
    EXPECT_EQ(asked, std::vector<std::string>{"textures/avatar.png"});
    // Compares pointers, not pixels: the image shares the loader's texture instead of holding a
    // copy.
    EXPECT_EQ(main->getChildAs<GImage>("avatar")->texture(), texture);
    auto root = GRoot::create(64, 64);
    root->addChild(main);
    expectQuadrants(draw(*root, 64, 64), 8, 8, 32, 32);
}

TEST(GImageTest, MissingPicturesLeaveTheImageEmptyWithAWarning) {
    // One way for a texture to be missing. With loader set, a loader is installed that returns
    // null; warning holds the start of the expected log line.
    struct Case {
        const char *name;
        ImageSource source;
        const char *url;
        bool loader;
        const char *warning;
    };
    const Case cases[] = {
        {"no such picture", ImageSource::Package, "nope", false,
         "UI package ui/Broken: no picture nope"},
        {"no picture bytes", ImageSource::Package, "junk", false,
         "UI package ui/Broken: picture junk: "},
        {"no loader", ImageSource::Asset, "a.png", false, "UI image: no texture loader for a.png"},
        {"loader has none", ImageSource::Asset, "a.png", true, "UI image: no texture a.png"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PackageDesc p;
        p.name = "Broken";
        // An entry that can be found by name but whose bytes don't decode. It is in the package in
        // all four cases, and the three that don't refer to it expect no warning about it.
        p.pictures.push_back({"junk", {1, 2, 3, 4}});
        ComponentDesc c;
        c.name = "C";
        c.width = c.height = 10;
        c.children.push_back(imageChild("i", k.source, k.url, 0, 0, 10, 10));
        p.components.push_back(c);
        BuiltinResources builtins;
        builtins.add("ui/Broken_fui", UIPackageWriter::write(p));
        UIPackages packages(builtins);
        if (k.loader)
            packages.setTextureLoader([](const std::string &) { return nullptr; });
        std::vector<std::string> log;
        // Collects log lines while the package is added and the component made, so the count below
        // covers both steps.
        engine::Debug::setOutput(
            [&](engine::LogType, const std::string &text) { log.push_back(text); });
        ASSERT_TRUE(packages.addPackageFromBuiltin("ui/Broken"));
        auto made =
            std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://Broken/C"));
        engine::Debug::setOutput({});
        ASSERT_TRUE(made);
        // A missing picture doesn't stop the component from being made; the child is still there,
        // with a null texture.
        EXPECT_FALSE(made->getChildAs<GImage>("i")->texture());
        ASSERT_EQ(log.size(), 1u);
        // rfind with position 0 matches just at the start, which makes this a prefix test. The
        // decoder's own words after "picture junk: " can change without breaking it.
        EXPECT_EQ(log[0].rfind(k.warning, 0), 0u) << log[0];
        auto root = GRoot::create(10, 10);
        root->addChild(made);
        // Drawing an image without a texture must work and leave the background as it was.
        EXPECT_EQ(at(draw(*root, 10, 10), 5, 5), rgb(BACKGROUND));
    }
}

TEST(GImageTest, ContainKeepsTheProportionsCentred) {
    auto root = GRoot::create(60, 60);
    auto image = GImage::create();
    image->setPosition(10, 10);
    image->setSize(40, 40);
    image->setTexture(std::make_shared<const engine::Image>(quadrants(20, 10)));
    image->setFill(ImageFill::Contain);
    root->addChild(image);
    // 20x10 into 40x40: 40x20, from y 20 to 40.
    auto f = draw(*root, 60, 60);
    expectQuadrants(f, 10, 20, 40, 20);
    // This point is inside the image's 40x40 box but above the picture, in the empty strip from y
    // 10 to 19. A stretched picture would be green here.
    EXPECT_EQ(at(f, 30, 15), rgb(BACKGROUND));
}

TEST(GImageTest, NineSliceBordersKeepTheirWidthWhileTheCentreStretches) {
    const engine::Color32 edge{200, 30, 30}, centre{30, 30, 200};
    auto root = GRoot::create(100, 50);
    auto image = GImage::create();
    image->setPosition(5, 5);
    image->setSize(80, 30);
    image->setTexture(std::make_shared<const engine::Image>(framed(9, 3, edge, centre)));
    // The slice widths equal the picture's 3-texel border, so the corners are drawn at their own
    // size and just the middle 3 texels grow.
    image->setSlice({3, 3, 3, 3});
    root->addChild(image);
    auto f = draw(*root, 100, 50);
    const Rgb e{edge.r, edge.g, edge.b}, m{centre.r, centre.g, centre.b};
    struct Probe {
        int x, y;
        Rgb expected;
    };
    // The image covers x 5 to 84 and y 5 to 34. With 3 pixels of border on all sides the centre
    // runs from x 8 to 81 and y 8 to 31, so the probes stand in pairs on both sides of the seams:
    // 81 is centre, 82 is edge.
    const Probe probes[] = {
        {5, 5, e},
        {7, 7, e},
        {8, 20, m},
        {81, 20, m},
        {82, 20, e},
        {84, 34, e},
        {45, 7, e},
        {45, 8, m},
        {45, 31, m},
        {45, 32, e},
        {45, 20, m},
        {4, 20, rgb(BACKGROUND)},
        {85, 20, rgb(BACKGROUND)},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(at(f, p.x, p.y), p.expected);
    }
    // The same image without slicing stretches its border too: 80/9 ≈ 9 pixels wide.
    image->setSlice({});
    f = draw(*root, 100, 50);
    // Pixel 10 is 5 pixels into the image, past a 3-pixel border, so with slicing it would show
    // the centre. Stretched, 5 * 9 / 80 falls in texel 0, which is edge.
    EXPECT_EQ(at(f, 10, 20), e);
}

TEST(GImageTest, TranslucentPicturesAndTheImageColourBlend) {
    // The format is given explicitly because the test depends on the alpha of 128 being stored
    // with the pixels.
    engine::Image half(2, 2, engine::PixelFormat::RGBA32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            half.setPixel32(x, y, {255, 255, 255, 128});
    auto root = GRoot::create(4, 4);
    auto image = GImage::create();
    image->setSize(2, 2);
    image->setTexture(std::make_shared<const engine::Image>(half));
    root->addChild(image);
    auto fade = GImage::create();
    fade->setPosition(2, 0);
    fade->setSize(2, 2);
    fade->setTexture(std::make_shared<const engine::Image>(quadrants(2, 2)));
    // White leaves the picture's colours as they are, and the alpha of 0x80 fades them. Here the
    // picture is opaque and the transparency comes from the image colour, the reverse of the first
    // image.
    fade->setColor(0x80FFFFFF);
    root->addChild(fade);
    auto f = draw(*root, 4, 4);
    // White at half over 0x10: 0x10 + (255 - 0x10) / 2.
    EXPECT_EQ(at(f, 0, 0), (Rgb{136, 136, 136}));
    // Alpha 128 of 255 gives red 128 + 16 * 127 / 255 = 135.97 and green 16 * 127 / 255 = 7.97;
    // the expected 136 and 8 are the rounded values.
    EXPECT_EQ(at(f, 2, 0), (Rgb{136, 8, 8})); // red faded by half over the background
}
