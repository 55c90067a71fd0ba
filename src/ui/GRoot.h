#pragma once
// The UI root: the screen-sized component that everything shown is added to. Index 0 is drawn
// first (behind everything), the last child is topmost. A press at a point goes to the topmost
// shown button under it.

#include "ui/GComponent.h"

#include <functional>

namespace velmor::ui {

class GButton;

class GRoot : public GComponent {
public:
    static constexpr int DEFAULT_WIDTH = 640;
    static constexpr int DEFAULT_HEIGHT = 360;
    // A second press on the same button within this time and distance is a double click.
    static constexpr double DOUBLE_CLICK_SECONDS = 0.4;
    static constexpr float DOUBLE_CLICK_DISTANCE = 8;

    using Clock = std::function<double()>; // seconds, any origin

    static std::shared_ptr<GRoot> create(int width = DEFAULT_WIDTH, int height = DEFAULT_HEIGHT);

    // Adds the object above every other child.
    void addTopmost(const std::shared_ptr<GObject> &child) { addChild(child); }

    // The topmost shown object under the point (root pixels), descending into components; null
    // when only the root is there.
    std::shared_ptr<GObject> hitTest(float x, float y) const;
    // Presses the topmost shown button under the point; false when there is none.
    bool clickAt(float x, float y);

    // Replaces the steady clock that double clicks are timed with (tests step it).
    void setClock(Clock clock) { _clock = std::move(clock); }

private:
    GRoot();

    Clock _clock;
    std::weak_ptr<GObject> _lastClicked;
    double _lastClickTime = 0;
    float _lastClickX = 0, _lastClickY = 0;
};

} // namespace velmor::ui
