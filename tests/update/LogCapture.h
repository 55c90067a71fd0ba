#pragma once
// Captures the engine log's lines for the lifetime of the object instead of printing them.

#include "engine/Debug.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

class LogCapture {
public:
    LogCapture() {
        engine::Debug::setOutput([this](engine::LogType type, const std::string &text) {
            lines.emplace_back(type, text);
        });
    }
    ~LogCapture() { engine::Debug::setOutput({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::pair<engine::LogType, std::string>> lines;
};

} // namespace velmor::test
