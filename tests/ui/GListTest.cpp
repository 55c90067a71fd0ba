/*
 * Checks how a list fills itself from an item factory, stacks the items and takes them back into a
 * pool for reuse. Two of the tests get their list from makeList, whose factory counts its calls in
 * an integer owned by the test, so that counter tells a newly built item from a reused one. The
 * last test uses a bare list with no item source.
 */
#include "ui/GList.h"

#include "ui/GTextField.h"

#include <gtest/gtest.h>

using namespace velmor::ui;

namespace {

std::shared_ptr<GList> makeList(int &created) {
    auto list = GList::create();
    list->setDefaultItem("ui://X/Item");
    list->setLineGap(2);
    // The factory keeps a reference to the caller's counter, so the counter must outlive the list.
    list->setItemFactory([&created](const std::string &url) -> std::shared_ptr<GObject> {
        EXPECT_EQ(url, "ui://X/Item");
        ++created;
        auto item = GComponent::create();
        // Item height 10 and line gap 2 give the step of 12 that the stacking test expects.
        item->setSize(50, 10);
        auto text = GTextField::create();
        text->setName("n0");
        item->addChild(text);
        return item;
    });
    return list;
}

} // namespace

TEST(GListTest, RefillingReusesPooledItems) {
    int created = 0;
    auto list = makeList(created);
    std::vector<GObject *> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(list->addItemFromPool().get());
    EXPECT_EQ(created, 3);
    list->removeChildrenToPool();
    EXPECT_EQ(list->numItems(), 0);
    EXPECT_EQ(list->poolSize(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto item = list->addItemFromPool();
        // Compares addresses, in whatever order the pool hands the items out.
        EXPECT_NE(std::find(first.begin(), first.end(), item.get()), first.end());
    }
    EXPECT_EQ(created, 3);
    // The pool is empty again after three items, so the fourth has to come from the factory.
    list->addItemFromPool();
    EXPECT_EQ(created, 4);
}

TEST(GListTest, ItemsStackWithTheGap) {
    int created = 0;
    auto list = makeList(created);
    for (int i = 0; i < 3; ++i)
        list->addItemFromPool();
    EXPECT_EQ(list->getChildAt(0)->y(), 0);
    EXPECT_EQ(list->getChildAt(1)->y(), 12);
    EXPECT_EQ(list->getChildAt(2)->y(), 24);
    list->removeChildToPool(list->getChildAt(0));
    // Removal lays out the rest again: the item that stood at 12 moves up to 0.
    EXPECT_EQ(list->getChildAt(0)->y(), 0);
    EXPECT_EQ(list->numItems(), 2);
}

TEST(GListTest, WithoutAnItemSourceNothingIsAdded) {
    auto list = GList::create();
    EXPECT_EQ(list->addItemFromPool(), nullptr);
    EXPECT_EQ(list->numItems(), 0);
}
