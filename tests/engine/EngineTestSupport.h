#pragma once
// Helpers shared by the engine tests: a component that records its calls, and log capture.

#include "engine/Component.h"
#include "engine/Debug.h"
#include "support/LogCapture.h"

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

using LogCapture = velmor::test::LogCapture;

} // namespace velmor::engine::test
