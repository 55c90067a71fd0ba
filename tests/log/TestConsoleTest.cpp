/*
 * Tests the log console by sending messages through engine::Debug and clicking its buttons, then
 * comparing the console's message list with the rows in its view. The fixture leaves the console
 * closed, so a test must call Open before anything is collected or view() can be used. Closing
 * takes the view off the root but keeps it and the messages for the next opening.
 */
#include "log/TestConsole.h"

#include "engine/Debug.h"
#include "support/LogCapture.h"
#include "ui/Controller.h"
#include "ui/GButton.h"
#include "ui/GList.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/UIPackages.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using engine::Debug;

class TestConsoleTest : public ::testing::Test {
protected:
    // Reads the rows from the view and not from logList, so that the two can be compared. It needs
    // a built view, and expects each row to hold its text in the child "n0".
    std::vector<std::string> listed() const {
        std::vector<std::string> texts;
        auto list = console.view()->getChildAs<ui::GList>("list");
        for (int i = 0; i < list->numItems(); ++i) {
            auto item = std::dynamic_pointer_cast<ui::GComponent>(list->getChildAt(i));
            texts.push_back(item->getChildAs<ui::GTextField>("n0")->text());
        }
        return texts;
    }
    int page() const { return console.view()->getController("log")->selectedIndex(); }
    std::shared_ptr<ui::GButton> button(const char *name) const {
        return console.view()->getChildAs<ui::GButton>(name);
    }

    test::LogCapture capture;
    ui::UIPackages packages;
    std::shared_ptr<ui::GRoot> root = ui::GRoot::create();
    // Declared last because its initialiser uses packages and root; it is therefore also destroyed
    // first, while both still exist.
    TestConsole console{packages, root};
};

TEST_F(TestConsoleTest, OpenBuildsTheBuiltInViewOnTopOfTheRoot) {
    // With another child already there, being last among the children shows that Open puts the
    // view on top.
    root->addChild(ui::GComponent::create());
    console.Open();
    ASSERT_TRUE(console.isBuilt());
    ASSERT_NE(console.view(), nullptr);
    EXPECT_EQ(root->getChildAt(root->numChildren() - 1), console.view());
    EXPECT_EQ(console.view()->width(), root->width());
    EXPECT_EQ(console.view()->height(), root->height());
    EXPECT_TRUE(console.view()->followsParentSize());
    EXPECT_EQ(page(), TestConsole::PAGE_COLLAPSED);
    EXPECT_FALSE(console.isOn());
}

TEST_F(TestConsoleTest, KeepsTheLastTwentyMessagesOldestFirst) {
    console.Open();
    // One message more than the console keeps: "message 1" drops out, and 2 to 21 remain.
    for (int i = 1; i <= 21; ++i)
        Debug::Log("message " + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 2; i <= 21; ++i)
        expected.push_back("message " + std::to_string(i));
    EXPECT_EQ(console.logList(), expected);
    EXPECT_EQ(listed(), expected);
}

TEST_F(TestConsoleTest, ListItemsComeFromThePoolOnceItIsFull) {
    console.Open();
    auto list = console.view()->getChildAs<ui::GList>("list");
    for (int i = 0; i < 20; ++i)
        Debug::Log("fill");
    // Pooled and shown rows together are the row objects in use, so an unchanged sum after 30 more
    // messages means no extra ones were added.
    std::size_t items = list->poolSize() + list->numItems();
    // Holding this pointer keeps the row alive, so a match below cannot be a new object at the
    // same address.
    auto first = list->getChildAt(0);
    for (int i = 0; i < 30; ++i)
        Debug::Log("more");
    EXPECT_EQ(list->poolSize() + list->numItems(), items);
    EXPECT_EQ(list->numItems(), 20);
    bool reused = false;
    for (int i = 0; i < list->numItems(); ++i)
        reused |= list->getChildAt(i) == first;
    EXPECT_TRUE(reused);
}

TEST_F(TestConsoleTest, OnlyErrorsAutoOpenAndOnlyWhenAsked) {
    console.Open();
    Debug::LogError("not asked");
    EXPECT_FALSE(console.isOn());
    EXPECT_EQ(page(), TestConsole::PAGE_COLLAPSED);

    console.errorAutoOpen = true;
    Debug::LogWarning("w");
    Debug::Log("plain");
    // An exception does not open the console even with the option on; only LogError does.
    Debug::LogException("exception", "trace");
    EXPECT_FALSE(console.isOn());
    EXPECT_EQ(page(), TestConsole::PAGE_COLLAPSED);
    Debug::LogError("now");
    EXPECT_TRUE(console.isOn());
    EXPECT_EQ(page(), TestConsole::PAGE_EXPANDED);
}

TEST_F(TestConsoleTest, StackTracesAreNotKept) {
    console.Open();
    Debug::LogException("boom", "at Frame 1");
    EXPECT_EQ(console.logList(), std::vector<std::string>{"boom"});
}

TEST_F(TestConsoleTest, RepeatedOpenOrCloseChangesNothing) {
    console.Close();
    EXPECT_FALSE(console.isOpen());
    console.Open();
    console.Open();
    Debug::Log("once");
    // A second Open that subscribed again would have listed "once" twice.
    EXPECT_EQ(console.logList(), std::vector<std::string>{"once"});
    int children = root->numChildren();
    console.Close();
    console.Close();
    EXPECT_EQ(root->numChildren(), children - 1);
    // The view is still there after closing and has only lost its parent.
    EXPECT_EQ(console.view()->parent(), nullptr);
}

TEST_F(TestConsoleTest, ClosedConsoleCollectsNothingAndKeepsWhatItHas) {
    console.Open();
    Debug::Log("kept");
    console.Close();
    Debug::Log("missed");
    auto view = console.view();
    console.Open();
    EXPECT_EQ(console.view(), view);
    EXPECT_EQ(console.logList(), std::vector<std::string>{"kept"});
    EXPECT_EQ(listed(), std::vector<std::string>{"kept"});
}

TEST_F(TestConsoleTest, ClearThenTheNextMessageIsTheOnlyOne) {
    console.Open();
    Debug::Log("a");
    Debug::Log("b");
    button("btn_clear")->fireClick();
    EXPECT_TRUE(listed().empty());
    Debug::Log("c");
    // Neither "a" nor "b" comes back with the next message, so clearing removed them for good.
    EXPECT_EQ(listed(), std::vector<std::string>{"c"});
}

TEST_F(TestConsoleTest, ToggleFlipsThePageAndBringsTheViewToTheFront) {
    console.Open();
    root->addChild(ui::GComponent::create());
    // Makes sure the new child really covers the view, so that the move to the front can be put
    // down to the click.
    ASSERT_NE(root->getChildAt(root->numChildren() - 1), console.view());
    button("btn_open")->fireClick();
    EXPECT_TRUE(console.isOn());
    EXPECT_EQ(page(), TestConsole::PAGE_EXPANDED);
    EXPECT_EQ(root->getChildAt(root->numChildren() - 1), console.view());
    button("btn_open")->fireClick();
    EXPECT_FALSE(console.isOn());
    EXPECT_EQ(page(), TestConsole::PAGE_COLLAPSED);
}

TEST_F(TestConsoleTest, MissingPackageLeavesTheConsoleCollectingWithoutAView) {
    ui::UIPackages empty{ui::BuiltinResources(false)};
    TestConsole bare{empty, root};
    bare.Open();
    EXPECT_TRUE(bare.isOpen());
    EXPECT_FALSE(bare.isBuilt());
    EXPECT_EQ(bare.view(), nullptr);
    Debug::Log("still collected");
    // Only the last entry is checked, so lines logged earlier, for example while opening, do not
    // matter.
    EXPECT_EQ(bare.logList().back(), "still collected");
    bare.Close();
}

} // namespace
} // namespace velmor
