#pragma once
// A named event with parameters, dispatched on the main thread only.

#include <any>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmor::client {

class Event {
public:
    explicit Event(std::string name) : name(std::move(name)) {}

    const std::string &getName() const { return name; }
    // An event without any parameter has no map: asking it raises KeyNotFoundError. A key the map
    // lacks gives an empty value.
    const std::any &getParameter(const std::string &key) const;
    void setParameter(const std::string &key, std::any value);
    // "Event { Name:<name>, Source: <target>, Params: <map> }"
    std::string ToString() const;

    std::any target; // never set by the framework

private:
    std::string name;
    std::optional<std::unordered_map<std::string, std::any>> paramMap;
};

// The text form the event uses for a parameter: numbers, texts and booleans as they are,
// anything else by its kind.
std::string anyText(const std::any &value);

} // namespace velmor::client
