#pragma once
// Listeners by event name, called in the order they were added. Main thread only.

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/client/Event.h"

namespace velmor::client {

using IEventListener = std::function<void(Event &evt)>;

// Raised when a listener fails; the listener's error is nested as the cause.
class DispatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EventDispatcher {
public:
    // Adding the same listener twice makes it run twice.
    void addEventListener(const std::string &eventName, IEventListener listener);
    // Nothing for a null event. A listener's error stops the dispatch and is raised as
    // DispatchError(" Error dispatching event <name>") with the error nested.
    void dispatchEvent(Event *evt);
    void removeAllEventListener() { _listeners.clear(); }

private:
    std::unordered_map<std::string, std::vector<IEventListener>> _listeners;
};

} // namespace velmor::client
