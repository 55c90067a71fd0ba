/*
 * Turns packets into frames of one flag byte, a four-byte big-endian length and a payload, and
 * cuts an incoming byte stream back into packets. Incoming bytes go through a state machine: each
 * handler consumes the front of the read, sets the next state and returns the rest, so frames may
 * be split or joined at any byte. _buffer first collects a split length field, then the payload. A
 * bad payload is logged and skipped, while a bad length throws out of onDataRead.
 */
#include "net/client/protocol/IOHandler.h"

#include "net/client/base/Errors.h"
#include "net/client/base/Logger.h"
#include "net/client/codec/TDataSerializer.h"
#include "net/client/data/TObject.h"

namespace velmor::client {
namespace {

// Widens to unsigned before shifting, so a top byte of 0x80 or more becomes a negative result
// instead of overflowing an int. Bytes 00 00 01 2C give 300.
std::int32_t bigEndianInt(const std::uint8_t *p) {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

// Must pass before _expectedLength is used: handlePacketData casts it to size_t, where a negative
// value would become huge. Exactly MAX_FRAME_PAYLOAD is still accepted.
void checkLength(std::int32_t length) {
    if (length < 0)
        throw DecodeError("Invalid packet length: " + std::to_string(length) +
                          ". The stream can't be read further");
    if (length > IOHandler::MAX_FRAME_PAYLOAD)
        throw DecodeError("Packet length " + std::to_string(length) + " is beyond the limit of " +
                          std::to_string(IOHandler::MAX_FRAME_PAYLOAD) +
                          " bytes. The stream can't be read further");
}

} // namespace

ByteArray IOHandler::encodeFrame(const Packet &packet, int compressionThreshold) {
    auto payloadObject = TObject::newInstance();
    payloadObject->putByte("a", packet.actionID);
    if (packet.parameters)
        payloadObject->putTObject("p", packet.parameters);
    ByteArray payload = payloadObject->toBinary();
    // A payload exactly as long as the threshold goes uncompressed.
    bool compressed = compressionThreshold < payload.length();
    if (compressed)
        payload.compress();
    ByteArray frame;
    frame.reserve(FRAME_HEADER_SIZE + payload.bytes().size());
    frame.writeByte(compressed ? 1 : 0);
    // Written after compression, so the field counts the bytes that follow on the wire, not the
    // original size.
    frame.writeInt(payload.length());
    frame.writeBytes(payload.bytes());
    return frame;
}

void IOHandler::onDataWrite(const Packet &packet) {
    ByteArray frame = encodeFrame(packet, _engine.getProtocolCompression());
    if (!_engine.isSocketConnected())
        return;
    if (!_engine.sendFrame(frame))
        _engine.reportSendError();
}

// The caller keeps pos and len non-negative and pos + len within the array.
ByteArray IOHandler::resizeByteArray(const ByteArray &array, int pos, int len) {
    return ByteArray(array.bytes().data() + pos, static_cast<std::size_t>(len));
}

void IOHandler::onDataRead(std::span<const std::uint8_t> data) {
    // The handlers may rely on at least one byte being present; handleNewPacket reads data[0]
    // unchecked.
    while (!data.empty()) {
        switch (_readState) {
        case PacketReadState::WAIT_NEW_PACKET:
            data = handleNewPacket(data);
            break;
        case PacketReadState::WAIT_DATA_SIZE:
            data = handleDataSize(data);
            break;
        case PacketReadState::WAIT_DATA_SIZE_FRAGMENT:
            data = handleDataSizeFragment(data);
            break;
        case PacketReadState::WAIT_DATA:
            data = handlePacketData(data);
            break;
        case PacketReadState::INVALID_DATA:
            data = handleInvalidData(data);
            break;
        }
    }
}

IOHandler::Bytes IOHandler::handleNewPacket(Bytes data) {
    _buffer = ByteArray();
    _expectedLength = -1;
    _compressed = data[0] != 0;
    _readState = PacketReadState::WAIT_DATA_SIZE;
    return data.subspan(1);
}

IOHandler::Bytes IOHandler::handleDataSize(Bytes data) {
    if (data.size() >= static_cast<std::size_t>(INT_BYTE_SIZE)) {
        _expectedLength = bigEndianInt(data.data());
        checkLength(_expectedLength);
        _readState = PacketReadState::WAIT_DATA;
        return data.subspan(INT_BYTE_SIZE);
    }
    // Fewer than four bytes are left, so they are kept for the next read. With three stored,
    // handleDataSizeFragment needs one more.
    _buffer.writeBytes(data.data(), data.size());
    _readState = PacketReadState::WAIT_DATA_SIZE_FRAGMENT;
    return {};
}

IOHandler::Bytes IOHandler::handleDataSizeFragment(Bytes data) {
    std::size_t needed = INT_BYTE_SIZE - _buffer.bytes().size();
    if (data.size() < needed) {
        _buffer.writeBytes(data.data(), data.size());
        return {};
    }
    _buffer.writeBytes(data.data(), needed);
    _expectedLength = bigEndianInt(_buffer.bytes().data());
    // Emptied because handlePacketData takes the buffer's size as the count of payload bytes
    // already received.
    _buffer = ByteArray();
    checkLength(_expectedLength);
    _readState = PacketReadState::WAIT_DATA;
    return data.subspan(needed);
}

IOHandler::Bytes IOHandler::handlePacketData(Bytes data) {
    // Fixed before anything is appended, because the catch block needs the count as it stood at
    // the start of this read.
    std::size_t remaining = static_cast<std::size_t>(_expectedLength) - _buffer.bytes().size();
    try {
        if (data.size() < remaining) {
            _buffer.writeBytes(data.data(), data.size());
            return {};
        }
        _buffer.writeBytes(data.data(), remaining);
        if (_compressed)
            _buffer.uncompress(MAX_INFLATED_PAYLOAD);
        dispatchRequest(_buffer);
        // Set after the dispatch, so a throwing decoder or packet handler leads to the catch block
        // instead.
        _readState = PacketReadState::WAIT_NEW_PACKET;
        return data.subspan(remaining);
    } catch (const std::exception &e) {
        Logger::error("Error handling data ", e);
        // Skip exactly the failed packet's bytes; they start at the front of this read.
        _skipBytes = static_cast<int>(remaining);
        _readState = PacketReadState::INVALID_DATA;
        // Returns the read uncut. With 10 bytes expected, 6 buffered and 9 arriving, _skipBytes is
        // 4; handleInvalidData drops those 4 and the other 5 start the next frame.
        return data;
    }
}

IOHandler::Bytes IOHandler::handleInvalidData(Bytes data) {
    // Reached with the first byte after the skipped ones, which is handed on untouched as the
    // start of a new frame.
    if (_skipBytes == 0) {
        _readState = PacketReadState::WAIT_NEW_PACKET;
        return data;
    }
    std::size_t drop = std::min(data.size(), static_cast<std::size_t>(_skipBytes));
    _skipBytes -= static_cast<int>(drop);
    return data.subspan(drop);
}

// The fields have no lock, so call this while no onDataRead is running.
void IOHandler::reset() {
    _skipBytes = 0;
    _buffer = ByteArray();
    _expectedLength = -1;
    _readState = PacketReadState::WAIT_NEW_PACKET;
    _compressed = false;
}

void IOHandler::dispatchRequest(ByteArray &buffer) {
    // Taken after any inflation, so for a compressed packet this is the inflated length.
    int length = buffer.length();
    DecodeBudget budget;
    auto obj = TDataSerializer::me().binary2Object(buffer, budget);
    if (obj->isNull("a"))
        throw DecodeError("Request rejected: No Action ID in request!");
    Packet packet;
    packet.actionID = obj->getByte("a");
    packet.parameters = obj->getTObject("p");
    packet.compressed = _compressed;
    packet.frameLength = length;
    packet.decodedBytes = budget.bytes;
    _controller.handlePacket(packet);
}

} // namespace velmor::client
