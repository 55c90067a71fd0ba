#pragma once

#include <cstdint>
#include <memory>

#include "net/client/data/ITObject.h"

namespace velmor::client {

// Action ids of the protocol.
constexpr std::uint8_t ACTION_PING_PONG = 0;
constexpr std::uint8_t ACTION_OPERATION = 1;
constexpr std::uint8_t ACTION_EVENT = 2;

struct Packet {
    std::uint8_t actionID = 0;
    std::shared_ptr<ITObject> parameters; // none for a ping-pong
    // How the packet travelled (set by the reader; tools print it).
    bool compressed = false;
    int frameLength = 0;
    // What the decoded parameters take in memory, as the decoder's budget counted it.
    std::size_t decodedBytes = 0;
};

enum class PacketReadState {
    WAIT_NEW_PACKET = 0,
    WAIT_DATA_SIZE = 1,
    WAIT_DATA_SIZE_FRAGMENT = 2,
    WAIT_DATA = 3,
    INVALID_DATA = 4,
};

} // namespace velmor::client
