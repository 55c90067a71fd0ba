/*
 * Connects a component to its frame loop and dispatches named messages to registered handlers. The
 * loop, time and task calls all go through _gameObject, so they need it set first.
 */
#include "engine/Component.h"

#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace velmor::engine {

FrameLoop &Component::loop() const {
    return _gameObject->scene().loop();
}

const FrameTime &Component::time() const {
    return loop().time();
}

void Component::destroy() {
    // Only sets the flag, so repeated calls are harmless and the object remains usable by the code
    // that is running.
    _destroyed = true;
}

TaskRef Component::startTask(Task task) {
    return loop().tasks().start(std::move(task), this);
}

void Component::stopAllTasks() {
    loop().tasks().stopTasksOf(this);
}

bool Component::receiveMessage(std::string_view method, const std::string &text) {
    // The map's transparent comparator lets find() take the string_view without building a string.
    auto it = _messageHandlers.find(method);
    if (it == _messageHandlers.end())
        return false;
    // Copy: the handler may replace itself.
    MessageHandler handler = it->second;
    handler(text);
    return true;
}

bool Component::hasMessageHandler(std::string_view method) const {
    return _messageHandlers.find(method) != _messageHandlers.end();
}

void Component::addMessageHandler(std::string method, MessageHandler handler) {
    _messageHandlers[std::move(method)] = std::move(handler);
}

} // namespace velmor::engine
