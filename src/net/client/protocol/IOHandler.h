#pragma once
// Frames packets for the socket and reassembles whole packets from the socket's byte stream.
//
// Threads: onDataRead runs on the socket's reader thread only and owns every reading field.
// onDataWrite runs on whichever thread sends (send thread, ping timer, main thread for the first
// ping); the transport serializes whole frame writes.

#include <cstdint>
#include <span>

#include "net/client/codec/ByteArray.h"
#include "net/client/protocol/IFrameTransport.h"
#include "net/client/protocol/Packet.h"

namespace velmor::client {

class IOHandler {
public:
    static constexpr int INT_BYTE_SIZE = 4;
    static constexpr std::size_t FRAME_HEADER_SIZE = 1 + INT_BYTE_SIZE;

    IOHandler(IFrameTransport &engine, IPacketHandler &controller)
        : _engine(engine), _controller(controller) {}

    // Frames and sends one packet; dropped silently when the socket is not connected.
    void onDataWrite(const Packet &packet);
    // Consumes one read; delivers every packet it completes, in stream order. A negative length
    // field escapes as DecodeError: such a stream cannot be resynchronised.
    void onDataRead(std::span<const std::uint8_t> data);
    void onDataRead(const ByteArray &data) { onDataRead(std::span(data.bytes())); }

    // The frame of a packet, as onDataWrite would send it.
    static ByteArray encodeFrame(const Packet &packet, int compressionThreshold);
    static ByteArray resizeByteArray(const ByteArray &array, int pos, int len);

    PacketReadState readState() const { return _readState; }

private:
    using Bytes = std::span<const std::uint8_t>;

    Bytes handleNewPacket(Bytes data);
    Bytes handleDataSize(Bytes data);
    Bytes handleDataSizeFragment(Bytes data);
    Bytes handlePacketData(Bytes data);
    Bytes handleInvalidData(Bytes data);
    void dispatchRequest(ByteArray &buffer);

    IFrameTransport &_engine;
    IPacketHandler &_controller;
    int _skipBytes = 0;
    ByteArray _buffer;
    int _expectedLength = -1;
    PacketReadState _readState = PacketReadState::WAIT_NEW_PACKET;
    bool _compressed = false;
};

} // namespace velmor::client
