#pragma once
// A one-line progress bar on stderr, drawn only when stderr is a terminal (pipes and log files
// get nothing). Redraws at most every few dozen milliseconds.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmor::pack {

class ProgressBar {
public:
    static constexpr int WIDTH = 30;
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{50};

    explicit ProgressBar(std::string label);
    ~ProgressBar();

    // done / total units (files); total <= 0 draws an empty bar.
    void update(int64_t done, int64_t total);
    // Draws the final state and ends the line.
    void finish(int64_t done, int64_t total);

    bool visible() const { return _visible; }

private:
    void draw(int64_t done, int64_t total);

    std::string _label;
    bool _visible;
    bool _drawn = false;
    std::chrono::steady_clock::time_point _last{};
};

} // namespace velmor::pack
