#pragma once
// Collects the network framework Logger's lines (from any thread) for one test, from install()
// until the object goes, when the Logger prints to its default place again.

#include "net/client/base/Logger.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

class NetLogCapture {
public:
    using Line = std::pair<client::LoggerLevel, std::string>;

    NetLogCapture() = default;
    ~NetLogCapture() {
        if (_installed)
            client::Logger::setLoggerPrint({});
    }
    NetLogCapture(const NetLogCapture &) = delete;
    NetLogCapture &operator=(const NetLogCapture &) = delete;

    void install() {
        _installed = true;
        client::Logger::setLoggerPrint([this](client::LoggerLevel level, const std::string &line) {
            std::lock_guard guard(_lock);
            _lines.emplace_back(level, line);
        });
    }
    // The lines so far, each without its time and level prefix (what follows "-> ").
    std::vector<Line> lines() const {
        std::lock_guard guard(_lock);
        std::vector<Line> texts;
        for (const auto &[level, line] : _lines)
            texts.emplace_back(level, message(line));
        return texts;
    }
    // The whole lines so far, prefix included; the capture starts empty again.
    std::vector<Line> take() {
        std::lock_guard guard(_lock);
        return std::exchange(_lines, {});
    }
    // How many captured lines start with the prefix.
    int count(const std::string &prefix) const {
        int n = 0;
        for (const auto &[level, line] : lines())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    bool has(client::LoggerLevel wanted, const std::string &prefix) const {
        for (const auto &[level, line] : lines())
            if (level == wanted && line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Whether a whole line of the level holds the text.
    bool contains(client::LoggerLevel wanted, const std::string &part) const {
        std::lock_guard guard(_lock);
        for (const auto &[level, line] : _lines)
            if (level == wanted && line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Every whole line joined, for "this text never appears" checks.
    std::string all() const {
        std::lock_guard guard(_lock);
        std::string joined;
        for (const auto &entry : _lines)
            joined += entry.second + "\n";
        return joined;
    }

private:
    static std::string message(const std::string &line) {
        std::size_t at = line.find("-> ");
        return at == std::string::npos ? line : line.substr(at + 3);
    }

    mutable std::mutex _lock;
    std::vector<Line> _lines;
    bool _installed = false;
};

} // namespace velmor::test
