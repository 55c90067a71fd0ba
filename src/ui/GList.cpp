/*
 * Stacks its children top to bottom and recycles them through a pool. A request takes the last
 * pooled item first and turns to the factory only when the pool is empty. Items removed through
 * the pool methods go back to it unless they were disposed of.
 */
#include "ui/GList.h"

#include "engine/Debug.h"

namespace velmor::ui {

std::shared_ptr<GObject> GList::getFromPool() {
    if (!_pool.empty()) {
        auto item = std::move(_pool.back());
        _pool.pop_back();
        return item;
    }
    if (!_factory || _defaultItem.empty())
        return nullptr;
    auto item = _factory(_defaultItem);
    if (!item)
        engine::Debug::LogWarning("list " + name() + ": cannot create " + _defaultItem);
    return item;
}

std::shared_ptr<GObject> GList::addItemFromPool() {
    auto item = getFromPool();
    if (item)
        addChild(item);
    return item;
}

void GList::returnToPool(const std::shared_ptr<GObject> &item) {
    if (item && !item->isDisposed())
        _pool.push_back(item);
}

void GList::removeChildToPool(const std::shared_ptr<GObject> &item) {
    if (!item || item->parent() != this)
        return;
    removeChild(item);
    returnToPool(item);
}

void GList::removeChildrenToPool() {
    // A copy, because removeChildren drops the list's own hold on the items before they reach the
    // pool.
    auto items = children();
    removeChildren();
    for (auto &item : items)
        returnToPool(item);
}

void GList::childrenChanged() {
    layoutItems();
}

void GList::layoutItems() {
    float y = 0;
    for (const auto &item : children()) {
        item->setPosition(0, y);
        // Heights 20 and 30 with a gap of 5 put three items at y 0, 25 and 60.
        y += item->height() + static_cast<float>(_lineGap);
    }
}

void GList::dispose() {
    GComponent::dispose();
    for (auto &item : _pool)
        item->dispose();
    _pool.clear();
}

} // namespace velmor::ui
