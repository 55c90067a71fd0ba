/*
 * Log calls of every severity end in write(), which copies the text, hands it to the installed
 * output or else to standard error, and then calls the listeners in the order they subscribed. The
 * output, the listeners and the id counter share one state without a lock, which is why calls must
 * stay on one thread.
 */
#include "engine/Debug.h"

#include <cstdio>
#include <map>
#include <vector>

namespace velmor::engine {
namespace {

struct LogState {
    std::map<int, Debug::Listener> listeners;
    int nextId = 1;
    Debug::Output output;
};

LogState &state() {
    // Built on first use, so a log call made from another file's static initializer already finds
    // it.
    static LogState s;
    return s;
}

} // namespace

const char *logTypeName(LogType type) {
    switch (type) {
    case LogType::Error:
        return "error";
    case LogType::Assert:
        return "assert";
    case LogType::Warning:
        return "warning";
    case LogType::Log:
        return "info";
    case LogType::Exception:
        return "exception";
    }
    return "info";
}

void Debug::Log(std::string_view text) {
    write(LogType::Log, text);
}
void Debug::LogWarning(std::string_view text) {
    write(LogType::Warning, text);
}
void Debug::LogError(std::string_view text) {
    write(LogType::Error, text);
}
void Debug::LogException(std::string_view text, std::string_view stackTrace) {
    write(LogType::Exception, text, stackTrace);
}

void Debug::write(LogType type, std::string_view text, std::string_view stackTrace) {
    auto &s = state();
    // A string_view need not end in NUL, which the "%s" below relies on; the same copy serves the
    // output and the listeners.
    std::string line(text);
    if (s.output) {
        s.output(type, line);
    } else {
        std::fprintf(stderr, "[%s] %s\n", logTypeName(type), line.c_str());
    }
    // A listener may unsubscribe itself (or others) while being called: iterate over a copy.
    std::vector<Listener> current;
    current.reserve(s.listeners.size());
    for (auto &[id, listener] : s.listeners)
        current.push_back(listener);
    std::string stack(stackTrace);
    for (auto &listener : current)
        listener(line, stack, type);
}

int Debug::subscribe(Listener listener) {
    auto &s = state();
    int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void Debug::unsubscribe(int id) {
    // An unknown or already removed id is ignored. A listener removed during write() still gets
    // the current line, because the copy was taken before.
    state().listeners.erase(id);
}

void Debug::setOutput(Output output) {
    state().output = std::move(output);
}

} // namespace velmor::engine
