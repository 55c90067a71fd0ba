#include "ui/TerminalView.h"

#include "ui/GButton.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIPackages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unistd.h>

using namespace velmor::ui;

namespace {

struct Screen {
    UIPackages packages;
    std::shared_ptr<GComponent> view;
    Screen() {
        packages.addPackageFromBuiltin("base/embed/ui/Hotupdate");
        view = std::dynamic_pointer_cast<GComponent>(
            packages.createObjectFromURL("ui://Hotupdate/Version"));
    }
    std::shared_ptr<GTextField> info() { return view->getChildAs<GTextField>("tex_info"); }
    std::shared_ptr<GTextField> tip() { return view->getChildAs<GTextField>("tex_tip"); }
    std::shared_ptr<GProgressBar> bar() { return view->getChildAs<GProgressBar>("pb_progress"); }
    std::shared_ptr<GButton> ok() { return view->getChildAs<GButton>("btn_ok"); }
    void showTip(const std::string &text, std::function<void()> callback) {
        auto state = view->getController("state");
        state->setSelectedIndex(1);
        tip()->setText(text);
        ok()->setClick([state, callback] {
            state->setSelectedIndex(0);
            callback();
        });
    }
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void write(const std::string &text) {
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

} // namespace

TEST(TerminalViewTest, PlainOutputHasOneLinePerChange) {
    Screen s;
    ASSERT_TRUE(s.view);
    std::ostringstream out;
    TerminalView view(out, false);
    view.attach(s.view);
    EXPECT_EQ(out.str(), ""); // nothing differs from an empty screen yet
    s.info()->setText("正在检查资源。。。");
    s.info()->setText("正在检查资源。。。"); // same text: no line
    s.bar()->setValue(0);                    // same value: no line
    s.bar()->setValue(12.9);
    s.bar()->setValue(12.2); // still 12
    s.bar()->setValue(110);
    s.showTip("GF init failed!", [] {});
    s.showTip("GF init failed!", [] {}); // still up with the same text: no line
    s.ok()->fireClick();
    s.showTip("GF init failed!", [] {}); // up again after OK: a new tip
    s.showTip("版本检索失败，请检查您的网络设置!", [] {});
    s.info()->setText("two\nlines");
    EXPECT_EQ(out.str(), "update: status 正在检查资源。。。\n"
                         "update: progress 12\n"
                         "update: progress 100\n"
                         "update: tip GF init failed!\n"
                         "update: tip GF init failed!\n"
                         "update: tip 版本检索失败，请检查您的网络设置!\n"
                         "update: status two lines\n");
}

TEST(TerminalViewTest, ProgressShownIsClampedAndRoundedDown) {
    struct Case {
        double value;
        int shown;
    };
    for (auto c : {Case{-3, 0}, Case{0.99, 0}, Case{42.7, 42}, Case{99.99, 99}, Case{100, 100},
                   Case{140, 100}, Case{std::nan(""), 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TerminalView::shownProgress(c.value), c.shown);
    }
}

TEST(TerminalViewTest, ANewScreenShowsWhatDiffersFromTheLastOne) {
    std::ostringstream out;
    TerminalView view(out, false);
    Screen first;
    view.attach(first.view);
    first.info()->setText("正在加载资源请稍后。。");
    first.bar()->setValue(100);
    auto oldInfo = first.info();
    first.view->dispose();
    EXPECT_FALSE(view.attached());
    Screen second; // a reset shows a fresh screen
    view.attach(second.view);
    second.info()->setText("again");
    // The fresh screen's blank status is no line; its bar, back at 0, is.
    EXPECT_EQ(out.str(), "update: status 正在加载资源请稍后。。\n"
                         "update: progress 100\n"
                         "update: progress 0\n"
                         "update: status again\n");
    // The old screen no longer reaches the view.
    oldInfo->setText("stale");
    EXPECT_EQ(out.str().find("stale"), std::string::npos);
}

TEST(TerminalViewTest, TheLiveLineEndsWithALineBreakWhenTheScreenGoes) {
    std::ostringstream out;
    TerminalView view(out, true);
    Screen first;
    view.attach(first.view);
    first.info()->setText("loading");
    first.bar()->setValue(100);
    first.view->dispose(); // the boot check's end: the game starts, scripts print after this
    EXPECT_FALSE(view.attached());
    std::string text = out.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    out << "script output\n";

    // A restart shows a fresh screen: its live line starts on a line of its own and ends when
    // that screen goes too; no blank status line in between.
    Screen second;
    view.attach(second.view);
    second.info()->setText("again");
    second.view->dispose();
    text = out.str();
    std::size_t restart = text.find("script output\n") + std::string("script output\n").size();
    std::string after = text.substr(restart);
    EXPECT_EQ(after.rfind("\r\x1b[K", 0), 0u) << after;
    EXPECT_EQ(after.back(), '\n');
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1);
    EXPECT_NE(after.find("again ["), std::string::npos);
    // Detaching after the screen went writes nothing more.
    view.detach();
    EXPECT_EQ(out.str(), text);
}

TEST(TerminalViewTest, ABlankStatusPrintsNoLine) {
    std::ostringstream out;
    TerminalView view(out, false);
    Screen s;
    view.attach(s.view);
    s.info()->setText("checking");
    s.info()->setText("");
    s.info()->setText("checking"); // shown again after the blank
    EXPECT_EQ(out.str(), "update: status checking\nupdate: status checking\n");
}

TEST(TerminalViewTest, EnterPressesOkOnlyWhileTheTipShows) {
    Screen s;
    std::ostringstream out;
    TerminalView view(out, false);
    view.attach(s.view);
    Pipe input;
    int retries = 0;
    EXPECT_FALSE(view.pollInput(input.fds[0])); // nothing waiting: returns at once
    input.write("\n");
    EXPECT_FALSE(view.pollInput(input.fds[0])); // no tip: Enter does nothing
    s.showTip("配置文件下载失败，请检查您的网络设置!", [&] { ++retries; });
    input.write("x\n\n"); // the second Enter finds the tip gone
    EXPECT_TRUE(view.pollInput(input.fds[0]));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(s.view->getController("state")->selectedIndex(), 0);
}

TEST(TerminalViewTest, LiveLineRedrawsInPlace) {
    Screen s;
    std::ostringstream out;
    TerminalView view(out, true);
    view.attach(s.view);
    s.info()->setText("checking");
    s.bar()->setValue(50);
    s.showTip("GF init failed!", [] {});
    view.detach();
    std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1); // only when the line is closed
    EXPECT_EQ(text.back(), '\n');
    auto last = text.substr(text.rfind('\r'));
    EXPECT_EQ(last, "\r\x1b[Kchecking [##########----------] 50%  GF init failed! [Enter: OK]\n");
    EXPECT_EQ(text.find("update: "), std::string::npos);
}

TEST(TerminalViewTest, LiveLineStopsShortOfTheTerminalWidth) {
    EXPECT_EQ(TerminalView::fitColumns("abcdef", 4), "abcd");
    EXPECT_EQ(TerminalView::fitColumns("正在检查", 5), "正在"); // two columns each
    EXPECT_EQ(TerminalView::fitColumns("ab正", 3), "ab");
    EXPECT_EQ(TerminalView::fitColumns("abc", 0), "abc");

    Screen s;
    std::ostringstream out;
    TerminalView view(out, true);
    view.setColumns(11);
    view.attach(s.view);
    s.info()->setText("checking");
    std::string text = out.str();
    EXPECT_EQ(text.substr(text.rfind('\r')), "\r\x1b[Kchecking ["); // ten columns
}
