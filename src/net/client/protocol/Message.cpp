/*
 * Turns a message into log text; a JSON conversion that throws yields its error in angle brackets
 * instead.
 */
#include "net/client/protocol/Message.h"

namespace velmor::client {

std::string Message::logText() const {
    if (textParam)
        return *textParam;
    if (param) {
        try {
            return param->toJson();
        } catch (const std::exception &e) {
            return std::string("<") + e.what() + ">";
        }
    }
    return "null";
}

} // namespace velmor::client
