/*
 * Stores event parameters in a map created by the first setParameter, looks them up by key, and
 * builds the event's text form with anyText.
 */
#include "net/client/Event.h"

#include <cstdint>

#include "net/client/base/Errors.h"

namespace velmor::client {

const std::any &Event::getParameter(const std::string &key) const {
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::any NONE;
    if (!paramMap)
        throw KeyNotFoundError("Event '" + name + "' has no parameters");
    auto it = paramMap->find(key);
    return it == paramMap->end() ? NONE : it->second;
}

void Event::setParameter(const std::string &key, std::any value) {
    if (!paramMap)
        paramMap.emplace();
    (*paramMap)[key] = std::move(value);
}

std::string anyText(const std::any &value) {
    if (!value.has_value())
        return "";
    // any_cast matches the exact stored type and converts nothing: a float or an unsigned int
    // matches none of these tests and ends as its type name in angle brackets.
    if (auto *v = std::any_cast<int>(&value))
        return std::to_string(*v);
    if (auto *v = std::any_cast<std::int64_t>(&value))
        return std::to_string(*v);
    // std::to_string prints six decimals, so 1.5 becomes "1.500000".
    if (auto *v = std::any_cast<double>(&value))
        return std::to_string(*v);
    if (auto *v = std::any_cast<bool>(&value))
        return *v ? "True" : "False";
    if (auto *v = std::any_cast<std::string>(&value))
        return *v;
    if (auto *v = std::any_cast<const char *>(&value))
        return *v;
    return std::string("<") + value.type().name() + ">";
}

std::string Event::ToString() const {
    std::string params;
    // Without a map nothing follows "Params: ", not even braces.
    if (paramMap) {
        params = "{";
        bool first = true;
        for (const auto &[key, value] : *paramMap) {
            if (!first)
                params += ", ";
            first = false;
            params += key + ": " + anyText(value);
        }
        params += "}";
    }
    return "Event { Name:" + name + ", Source: " + anyText(target) + ", Params: " + params + " }";
}

} // namespace velmor::client
