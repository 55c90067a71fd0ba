#include "net/client/EventDispatcher.h"

#include <exception>

namespace velmor::client {

void EventDispatcher::addEventListener(const std::string &eventName, IEventListener listener) {
    _listeners[eventName].push_back(std::move(listener));
}

void EventDispatcher::dispatchEvent(Event *evt) {
    if (!evt)
        return;
    auto it = _listeners.find(evt->getName());
    if (it == _listeners.end())
        return;
    // A listener may add or remove listeners while it runs: call a copy of the chain.
    std::vector<IEventListener> chain = it->second;
    for (auto &listener : chain) {
        try {
            listener(*evt);
        } catch (...) {
            std::throw_with_nested(DispatchError(" Error dispatching event " + evt->getName()));
        }
    }
}

} // namespace velmor::client
