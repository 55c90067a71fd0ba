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

    int count(engine::LogType type) const {
        int n = 0;
        for (const auto &line : lines)
            n += line.type == type;
        return n;
    }
    // Whether a line of the type holds the text.
    bool contains(engine::LogType type, const std::string &part) const {
        for (const auto &line : lines)
            if (line.type == type && line.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Whether any line holds the text.
    bool contains(const std::string &part) const { return all().find(part) != std::string::npos; }
    // Every captured line joined, for "this text never appears" checks.
    std::string all() const {
        std::string joined;
        for (const auto &line : lines)
            joined += line.text + "\n";
        return joined;
    }
    // Every line as "<type>: <text>" ("warning: ..."), in order.
    std::vector<std::string> typedLines() const {
        std::vector<std::string> texts;
        for (const auto &line : lines)
            texts.push_back(std::string(engine::logTypeName(line.type)) + ": " + line.text);
        return texts;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> texts;
        for (const auto &line : lines)
            if (line.type == engine::LogType::Error)
                texts.push_back(line.text);
        return texts;
    }

    std::vector<CapturedLine> lines;
};

} // namespace velmor::test
