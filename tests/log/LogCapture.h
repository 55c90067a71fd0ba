#pragma once
// Captures the engine log's lines for a test's lifetime, so expected lines are checked rather
// than printed. Restores the standard-error writer on destruction.

#include "engine/Debug.h"

#include <string>
#include <vector>

namespace velmor::test {

struct CapturedLine {
    engine::LogType type;
    std::string text;
};

class LogCapture {
public:
    LogCapture() {
        engine::Debug::setOutput([this](engine::LogType type, const std::string &text) {
            lines.push_back({type, text});
        });
    }
    ~LogCapture() { engine::Debug::setOutput({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every captured line joined, for "this text never appears" checks.
    std::string all() const {
        std::string joined;
        for (auto &line : lines)
            joined += line.text + "\n";
        return joined;
    }

    bool contains(const std::string &needle) const {
        return all().find(needle) != std::string::npos;
    }

    std::vector<CapturedLine> lines;
};

} // namespace velmor::test
