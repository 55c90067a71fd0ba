/*
 * Drives two buttons with pointer presses and releases and checks which clicks fire, where they
 * report to have happened and how a held button looks. The tests build a fresh screen for each
 * scenario, send events through its pointer and read the click counters that the button handlers
 * raise. Events go in directly with down and up, or through post, which offers them to an optional
 * route first and otherwise delivers them at once.
 */
#include "ui/PointerInput.h"

#include "ui/FontCache.h"
#include "ui/GButton.h"
#include "ui/GRoot.h"
#include "ui/Renderer.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmor::ui;
using namespace velmor::ui::test;

namespace {

constexpr Color OK_FILL = 0xFF4A6FA5;

struct Screen {
    std::shared_ptr<GRoot> root = GRoot::create(200, 100);
    std::shared_ptr<GButton> ok = GButton::create();
    std::shared_ptr<GButton> other = GButton::create();
    // Built from *root, so it must stay declared after root: members are initialised in the order
    // of their declaration.
    PointerInput pointer{*root};
    int okClicks = 0, otherClicks = 0;
    // Stays empty until OK is clicked, then holds the x and y of the latest click.
    std::vector<float> clickedAt;

    Screen() {
        ok->setPosition(10, 10);
        ok->setSize(60, 30);
        ok->setColors(OK_FILL, 0xFFFFFFFF, 0xFFFFFFFF);
        // The handlers capture this, so a Screen must stay where it was built; a copy's buttons
        // would still count into the original.
        ok->addClick([this](const EventContext &context) {
            ++okClicks;
            clickedAt = {context.inputEvent.x, context.inputEvent.y};
        });
        other->setPosition(110, 10);
        other->setSize(60, 30);
        other->addClick([this] { ++otherClicks; });
        root->addChild(ok);
        root->addChild(other);
    }
};

} // namespace

TEST(PointerInputTest, AClickIsAPressAndAReleaseOverTheSameButton) {
    struct Row {
        const char *name;
        float downX, downY, upX, upY;
        int okClicks, otherClicks;
    };
    // OK covers x 10 to 69 and y 10 to 39, the other button x 110 to 169 at the same height, and
    // (90, 80) hits neither. The first row releases at a different point of the same button, which
    // still counts as a click.
    for (Row row : {
             Row{"down and up on OK", 20, 20, 60, 30, 1, 0},
             Row{"down on OK, up on the other button", 20, 20, 120, 20, 0, 0},
             Row{"down on OK, up on nothing", 20, 20, 90, 80, 0, 0},
             Row{"down on nothing, up on OK", 90, 80, 20, 20, 0, 0},
             Row{"down and up on the other button", 120, 20, 130, 25, 0, 1},
         }) {
        SCOPED_TRACE(row.name);
        Screen screen;
        screen.pointer.down(row.downX, row.downY);
        screen.pointer.up(row.upX, row.upY);
        EXPECT_EQ(screen.okClicks, row.okClicks);
        EXPECT_EQ(screen.otherClicks, row.otherClicks);
        // The pressed state must end with the release wherever it lands, even when no click
        // results.
        EXPECT_FALSE(screen.ok->pressed());
        EXPECT_FALSE(screen.other->pressed());
    }
}

TEST(PointerInputTest, TheClickKnowsWhereTheReleaseWas) {
    Screen screen;
    screen.pointer.down(20, 20);
    screen.pointer.up(40, 25);
    ASSERT_EQ(screen.okClicks, 1);
    EXPECT_EQ(screen.clickedAt, (std::vector<float>{40, 25}));
}

TEST(PointerInputTest, AHeldButtonIsDrawnDarkerUntilTheRelease) {
    Screen screen;
    FontCache fonts;
    Renderer renderer(fonts);
    velmor::engine::Image frame(200, 100);
    auto okFill = [&] {
        renderer.render(*screen.root, frame);
        return at(frame, 15, 35); // inside the fill, clear of the outline and the title
    };
    EXPECT_EQ(okFill(), rgb(OK_FILL));
    screen.pointer.down(20, 20);
    EXPECT_TRUE(screen.ok->pressed());
    Rgb held = okFill();
    // Integer division cuts off the fraction, so the expected shade matches only if the renderer
    // scales the channels with the same rounding.
    Rgb expected{static_cast<std::uint8_t>(0x4A * GButton::PRESSED_SHADE / 255),
                 static_cast<std::uint8_t>(0x6F * GButton::PRESSED_SHADE / 255),
                 static_cast<std::uint8_t>(0xA5 * GButton::PRESSED_SHADE / 255)};
    EXPECT_EQ(held, expected);
    // A second press elsewhere lets go of the first button.
    screen.pointer.down(120, 20);
    // No release came in between; the new press alone has to end the first one.
    EXPECT_FALSE(screen.ok->pressed());
    EXPECT_TRUE(screen.other->pressed());
    screen.pointer.up(120, 20);
    EXPECT_FALSE(screen.other->pressed());
    EXPECT_EQ(okFill(), rgb(OK_FILL));
}

TEST(PointerInputTest, PostedPressesTakeTheRouteAndWithoutOneReachTheUiAtOnce) {
    struct Posted {
        PointerInput::Kind kind;
        float x, y;
    };
    struct Row {
        const char *name;
        bool withRoute;
        bool routeTakes;
        bool wentTheRoute;
        int clicksAtOnce;
    };
    for (Row row : {
             Row{"no route", false, false, false, 1},
             Row{"a route that takes it", true, true, true, 0},
             Row{"a route that cannot (window gone)", true, false, false, 1},
         }) {
        SCOPED_TRACE(row.name);
        Screen screen;
        std::vector<Posted> routed;
        if (row.withRoute)
            screen.pointer.setRoute([&](PointerInput::Kind kind, float x, float y) {
                // A refused event is not recorded. Returning false tells post to deliver it to the
                // UI itself.
                if (row.routeTakes)
                    routed.push_back({kind, x, y});
                return row.routeTakes;
            });
        // post returns true when the route took the event and false when it went straight to the
        // UI, with or without a route set.
        EXPECT_EQ(screen.pointer.post(PointerInput::Kind::Down, 20, 20), row.wentTheRoute);
        EXPECT_EQ(screen.pointer.post(PointerInput::Kind::Up, 21, 22), row.wentTheRoute);
        // An event the route has taken must not reach the button yet, or the later delivery would
        // make a second click.
        EXPECT_EQ(screen.okClicks, row.clicksAtOnce);
        if (!row.wentTheRoute)
            continue;
        // What the route carried, delivered the way the window delivers it, clicks once.
        ASSERT_EQ(routed.size(), 2u);
        EXPECT_EQ(routed[0].kind, PointerInput::Kind::Down);
        EXPECT_EQ(routed[1].kind, PointerInput::Kind::Up);
        screen.pointer.down(routed[0].x, routed[0].y);
        screen.pointer.up(routed[1].x, routed[1].y);
        EXPECT_EQ(screen.okClicks, 1);
        EXPECT_EQ(screen.clickedAt, (std::vector<float>{21, 22}));
    }
}
