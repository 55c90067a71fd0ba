#pragma once
// What the framing layer needs from its surroundings: a place to write whole frames and a place
// to hand decoded packets. The socket engine and the request controller provide them; tests and
// tools plug in their own.

#include "net/client/codec/ByteArray.h"
#include "net/client/protocol/Packet.h"

namespace velmor::client {

class IFrameTransport {
public:
    virtual ~IFrameTransport() = default;
    virtual bool isSocketConnected() const = 0;
    // Writes one whole frame; false when the write failed.
    virtual bool sendFrame(const ByteArray &frame) = 0;
    virtual void reportSendError() = 0;
    virtual int getProtocolCompression() const = 0;
};

class IPacketHandler {
public:
    virtual ~IPacketHandler() = default;
    virtual void handlePacket(const Packet &packet) = 0;
};

} // namespace velmor::client
