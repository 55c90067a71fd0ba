#pragma once
// A request, response or event as an owner sees it.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/client/data/ITObject.h"

namespace velmor::client {

struct MessageResponse;
using ResponseCallback = std::function<void(MessageResponse &response)>;

struct Message {
    bool useText = false;
    std::string command;
    std::shared_ptr<ITObject> param;
    std::optional<std::string> textParam;
    ResponseCallback callback; // empty: the request expects no answer
    std::any data;             // the owner's own value, carried untouched
    std::int64_t lastTime = 0; // ticks of 100 ns
    int gid = 0;

    // The text the debug log shows: textParam, else param's JSON, else "null".
    std::string logText() const;
};

struct MessageResponse {
    std::shared_ptr<Message> messageData;
    int returnCode = 0;
};

} // namespace velmor::client
