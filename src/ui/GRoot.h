#pragma once
// The UI root: the screen-sized component that everything shown is added to. Index 0 is drawn
// first (behind everything), the last child is topmost. A press at a point goes to the topmost
// shown button under it.

#include "ui/GComponent.h"

namespace velmor::ui {

class GButton;

class GRoot : public GComponent {
public:
    static constexpr int DEFAULT_WIDTH = 640;
    static constexpr int DEFAULT_HEIGHT = 360;

    static std::shared_ptr<GRoot> create(int width = DEFAULT_WIDTH, int height = DEFAULT_HEIGHT);

    // Adds the object above every other child.
    void addTopmost(const std::shared_ptr<GObject> &child) { addChild(child); }

    // The topmost shown object under the point (root pixels), descending into components; null
    // when only the root is there.
    std::shared_ptr<GObject> hitTest(float x, float y) const;
    // Presses the topmost shown button under the point; false when there is none.
    bool clickAt(float x, float y);

private:
    GRoot() = default;
};

} // namespace velmor::ui
