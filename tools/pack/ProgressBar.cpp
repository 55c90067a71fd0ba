/*
 * Draws progress by rewriting one terminal line with a carriage return. update() drops calls that
 * come too soon after the last drawing, while finish() skips that limit so the end state is shown.
 * `_drawn` marks a line still open, which the destructor ends if finish() was not reached.
 */
#include "pack/ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace velmor::pack {

ProgressBar::ProgressBar(std::string label)
    : _label(std::move(label)), _visible(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    if (_drawn)
        std::fputc('\n', stderr);
}

void ProgressBar::update(int64_t done, int64_t total) {
    if (!_visible)
        return;
    auto now = std::chrono::steady_clock::now();
    if (_drawn && now - _last < REDRAW_INTERVAL)
        return;
    _last = now;
    draw(done, total);
}

void ProgressBar::finish(int64_t done, int64_t total) {
    if (!_visible)
        return;
    draw(done, total);
    std::fputc('\n', stderr);
    _drawn = false;
}

void ProgressBar::draw(int64_t done, int64_t total) {
    // Multiplied before dividing to keep the fraction: 1 of 3 gives 33 percent and 10 of 30 cells.
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    int filled = total > 0 ? static_cast<int>(done * WIDTH / total) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(WIDTH - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%% %lld/%lld files", _label.c_str(), bar.c_str(), percent,
                 static_cast<long long>(done), static_cast<long long>(total));
    std::fflush(stderr);
    _drawn = true;
}

} // namespace velmor::pack
