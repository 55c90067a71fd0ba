#pragma once
// A vertical list whose items come from one item component. Items returned to the pool are kept
// and handed out again, so refilling the list creates nothing once the pool holds enough.

#include "ui/GComponent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor::ui {

class GList : public GComponent {
public:
    using ItemFactory = std::function<std::shared_ptr<GObject>(const std::string &url)>;

    static std::shared_ptr<GList> create() { return std::shared_ptr<GList>(new GList()); }

    const std::string &defaultItem() const { return _defaultItem; }
    void setDefaultItem(std::string url) { _defaultItem = std::move(url); }
    void setItemFactory(ItemFactory factory) { _factory = std::move(factory); }
    int lineGap() const { return _lineGap; }
    void setLineGap(int gap) { _lineGap = gap; }

    int numItems() const { return numChildren(); }
    // Takes an item from the pool (or creates one from the default item) and appends it;
    // null when no item can be made.
    std::shared_ptr<GObject> addItemFromPool();
    std::shared_ptr<GObject> getFromPool();
    void returnToPool(const std::shared_ptr<GObject> &item);
    void removeChildToPool(const std::shared_ptr<GObject> &item);
    void removeChildrenToPool();
    std::size_t poolSize() const { return _pool.size(); }

    void dispose() override;

protected:
    void childrenChanged() override;

private:
    GList() { setClipChildren(true); }
    void layoutItems();

    std::string _defaultItem;
    ItemFactory _factory;
    int _lineGap = 0;
    std::vector<std::shared_ptr<GObject>> _pool;
};

} // namespace velmor::ui
