#pragma once
// A button with a title and click handlers. The update screen's tip replaces every handler of
// its OK button with each new tip, so handlers are set, added and cleared as a list.

#include "ui/EventContext.h"
#include "ui/EventListeners.h"
#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <functional>
#include <string>

namespace velmor::ui {

class GButton : public GObject {
public:
    using ClickHandler = std::function<void()>;
    using ContextClickHandler = std::function<void(const EventContext &)>;

    static std::shared_ptr<GButton> create() { return std::shared_ptr<GButton>(new GButton()); }

    const std::string &title() const { return _title; }
    void setTitle(std::string title) {
        _title = std::move(title);
        notifyChanged();
    }

    int addClick(ContextClickHandler handler) { return _onClick.add(std::move(handler)); }
    int addClick(ClickHandler handler) { return addClick(ignoreContext(std::move(handler))); }
    void removeClick(int id) { _onClick.remove(id); }
    // Replaces every click handler by this one.
    int setClick(ContextClickHandler handler) { return _onClick.set(std::move(handler)); }
    int setClick(ClickHandler handler) { return setClick(ignoreContext(std::move(handler))); }
    void clearClick() { _onClick.clear(); }
    std::size_t clickHandlerCount() const { return _onClick.size(); }

    // Runs the handlers as a press would; a disposed button does nothing.
    void fireClick();
    void fireClick(const InputEvent &input);

    Color fillColor() const { return _fill; }
    Color lineColor() const { return _line; }
    Color titleColor() const { return _titleColor; }
    int fontSize() const { return _fontSize; }
    void setColors(Color fill, Color line, Color title) {
        _fill = fill;
        _line = line;
        _titleColor = title;
    }
    void setFontSize(int scale) { _fontSize = scale < 1 ? 1 : scale; }

    // Held down by the pointer: drawn darker until the release (PointerInput).
    static constexpr std::uint32_t PRESSED_SHADE = 160; // of 255, for each colour channel
    bool pressed() const { return _pressed; }
    // The fill as drawn: the fill colour, shaded while pressed.
    Color shownFill() const;
    void setPressed(bool pressed) {
        if (_pressed == pressed)
            return;
        _pressed = pressed;
        notifyChanged();
    }

    void dispose() override;

private:
    GButton() = default;
    std::string _title;
    static ContextClickHandler ignoreContext(ClickHandler handler) {
        return [handler = std::move(handler)](const EventContext &) {
            if (handler)
                handler();
        };
    }

    EventListeners<const EventContext &> _onClick;
    Color _fill = 0xFF4A6FA5, _line = 0xFFFFFFFF, _titleColor = 0xFFFFFFFF;
    int _fontSize = 1;
    bool _pressed = false;
};

} // namespace velmor::ui
