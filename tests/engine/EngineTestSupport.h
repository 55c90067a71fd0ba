#pragma once
// Helpers shared by the engine tests: a component that records its calls, and log capture.

#include "engine/Component.h"
#include "engine/Debug.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor::engine::test {

// Appends "<name>.<call>" to a shared journal for every lifecycle call.
class Recorder : public Component {
public:
    Recorder(std::vector<std::string> &journal, std::string name)
        : _journal(journal), _name(std::move(name)) {}

    std::vector<std::string> &journal() { return _journal; }
    const std::string &name() const { return _name; }

protected:
    void awake() override { note("awake"); }
    void start() override { note("start"); }
    void update() override { note("update"); }
    void lateUpdate() override { note("lateUpdate"); }
    void onApplicationPause(bool paused) override { note(paused ? "pause" : "resume"); }
    void onApplicationQuit() override { note("quit"); }
    void onDestroy() override { note("destroy"); }

    void note(const std::string &call) { _journal.push_back(_name + "." + call); }

private:
    std::vector<std::string> &_journal;
    std::string _name;
};

// Captures engine log lines for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        Debug::setOutput(
            [this](LogType type, const std::string &text) { lines.emplace_back(type, text); });
    }
    ~LogCapture() { Debug::setOutput({}); }

    int count(LogType type) const {
        int n = 0;
        for (auto &[t, text] : lines)
            n += t == type;
        return n;
    }
    bool contains(LogType type, const std::string &part) const {
        for (auto &[t, text] : lines) {
            if (t == type && text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::pair<LogType, std::string>> lines;
};

} // namespace velmor::engine::test
