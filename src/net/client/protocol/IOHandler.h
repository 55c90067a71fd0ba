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
    // The longest payload a frame may carry, and the most a compressed one may inflate to. Game
    // messages are kilobytes; a length beyond this is a stream out of step or a hostile peer,
    // and like a negative length it ends the connection instead of being buffered.
    static constexpr std::int32_t MAX_FRAME_PAYLOAD = 16 * 1024 * 1024;
    static constexpr std::size_t MAX_INFLATED_PAYLOAD = 16u * 1024 * 1024;

    IOHandler(IFrameTransport &engine, IPacketHandler &controller)
        : _engine(engine), _controller(controller) {}

    // Frames and sends one packet; dropped silently when the socket is not connected.
    void onDataWrite(const Packet &packet);
    // Consumes one read; delivers every packet it completes, in stream order. A negative length
    // field, or one beyond MAX_FRAME_PAYLOAD, escapes as DecodeError: such a stream cannot be
    // resynchronised. A payload that inflates beyond MAX_INFLATED_PAYLOAD or decodes beyond its
    // DecodeBudget is dropped like any bad payload, and the next frame is read.
    void onDataRead(std::span<const std::uint8_t> data);
    void onDataRead(const ByteArray &data) { onDataRead(std::span(data.bytes())); }

    // The frame of a packet, as onDataWrite would send it.
    static ByteArray encodeFrame(const Packet &packet, int compressionThreshold);
    static ByteArray resizeByteArray(const ByteArray &array, int pos, int len);

    PacketReadState readState() const { return _readState; }
    // Back to the start of a stream, for a new connection.
    void reset();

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
