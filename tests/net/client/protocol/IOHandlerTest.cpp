/*
 * Checks how IOHandler turns packets into frames and a stream of bytes back into packets. A frame
 * is one flag byte, a four-byte length and the payload, an encoded object with the action under a
 * and the parameters under p. Writes end in FakeTransport and reads in Sink, so no socket is
 * involved. The handler keeps unfinished frames between calls to onDataRead, which is why several
 * tests cut the same bytes at different places or use a fresh handler for each case.
 */
#include "net/client/protocol/IOHandler.h"

#include <gtest/gtest.h>

#include "net/client/Hex.h"
#include "net/client/NetTestSupport.h"
#include "net/client/ZlibBomb.h"
#include "net/client/base/Errors.h"
#include "net/client/data/TObject.h"

namespace velmor::client {
namespace {

using test::hex;
using test::toHex;

// Takes the place of the connection. Each frame is recorded before the result is given, so a send
// that is set to fail still shows up in frames.
struct FakeTransport : IFrameTransport {
    bool connected = true;
    bool sendOk = true;
    int sendErrors = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    bool isSocketConnected() const override { return connected; }
    bool sendFrame(const ByteArray &frame) override {
        frames.push_back(frame.bytes());
        return sendOk;
    }
    void reportSendError() override { ++sendErrors; }
    int getProtocolCompression() const override { return 100; }
};

struct Sink : IPacketHandler {
    std::vector<Packet> packets;
    void handlePacket(const Packet &packet) override { packets.push_back(packet); }
};

// transport and sink come before handler because members are built in order of declaration and
// handler is built from them. TearDown clears the global logger hook while log still exists, so
// that nothing can log into a dead capture.
class IOHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { log.install(); }
    void TearDown() override { Logger::setLoggerPrint(nullptr); }
    FakeTransport transport;
    Sink sink;
    IOHandler handler{transport, sink};
    test::LogCapture log;
};

std::shared_ptr<TObject> eventParams(const std::string &command) {
    auto p = TObject::newInstance();
    p->putString("$c", command);
    return p;
}

std::vector<std::uint8_t> frameOf(std::uint8_t action, std::shared_ptr<ITObject> params) {
    Packet packet{action, std::move(params)};
    return IOHandler::encodeFrame(packet, 100).bytes();
}

TEST_F(IOHandlerTest, PingFrameIsThirteenBytes) {
    handler.onDataWrite(Packet{0, nullptr});
    ASSERT_EQ(transport.frames.size(), 1u);
    // Flag 00 and length 8 make the five-byte header; then comes an object with one entry, a =
    // BYTE 0. Null parameters leave p out altogether.
    EXPECT_EQ(toHex(transport.frames[0]), "00 00 00 00 08 0B 00 01 00 01 61 02 00");
}

TEST_F(IOHandlerTest, PayloadsOver100BytesAreCompressed) {
    // {"a": BYTE 1, "p": {"s": STRING of n}} is 20 + n bytes.
    for (int payloadLength : {100, 101}) {
        SCOPED_TRACE(payloadLength);
        auto p = TObject::newInstance();
        // With 20 bytes of framing, n is 80 or 81, which puts one payload at the limit and one
        // just over it; exactly 100 bytes still goes out raw.
        p->putString("s", std::string(static_cast<std::size_t>(payloadLength - 20), 'q'));
        transport.frames.clear();
        handler.onDataWrite(Packet{1, p});
        ASSERT_EQ(transport.frames.size(), 1u);
        const auto &frame = transport.frames[0];
        ByteArray header(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 5));
        std::uint8_t flag = header.readByte();
        int length = header.readInt();
        EXPECT_EQ(length, static_cast<int>(frame.size()) - 5);
        ByteArray payload(std::vector<std::uint8_t>(frame.begin() + 5, frame.end()));
        if (payloadLength == 100) {
            EXPECT_EQ(flag, 0);
            EXPECT_EQ(length, 100);
        } else {
            EXPECT_EQ(flag, 1);
            EXPECT_LT(length, 101);
            payload.uncompress();
            EXPECT_EQ(payload.length(), 101);
        }
    }
}

TEST_F(IOHandlerTest, WritesAreDroppedWhenNotConnectedAndFailuresReported) {
    transport.connected = false;
    handler.onDataWrite(Packet{0, nullptr});
    EXPECT_TRUE(transport.frames.empty());
    // Dropping a write while disconnected is not a send error; reportSendError is for frames the
    // transport refused.
    EXPECT_EQ(transport.sendErrors, 0);
    transport.connected = true;
    transport.sendOk = false;
    handler.onDataWrite(Packet{0, nullptr});
    EXPECT_EQ(transport.sendErrors, 1);
}

TEST_F(IOHandlerTest, TwoFramesInOneReadArriveInOrder) {
    auto bytes = frameOf(2, eventParams("first"));
    auto second = frameOf(2, eventParams("second"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    handler.onDataRead(bytes);
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0].parameters->getString("$c"), "first");
    EXPECT_EQ(sink.packets[1].parameters->getString("$c"), "second");
}

TEST_F(IOHandlerTest, FrameSplitAtEveryOffsetArrivesOnceWhole) {
    auto big = eventParams(std::string(300, 'z')); // compressed frame
    for (const auto &bytes : {frameOf(2, eventParams("x")), frameOf(2, big)}) {
        // The cuts run from after the first byte to before the last, so they fall inside the
        // header, right behind it and inside the payload.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            Sink local;
            IOHandler fresh(transport, local);
            fresh.onDataRead(std::span(bytes.data(), cut));
            EXPECT_TRUE(local.packets.empty());
            fresh.onDataRead(std::span(bytes.data() + cut, bytes.size() - cut));
            ASSERT_EQ(local.packets.size(), 1u);
            EXPECT_EQ(local.packets[0].actionID, 2);
            EXPECT_EQ(fresh.readState(), PacketReadState::WAIT_NEW_PACKET);
        }
    }
}

TEST_F(IOHandlerTest, ByteByByteStreamOfSeveralFrames) {
    std::vector<std::uint8_t> stream;
    for (const char *name : {"a", "b", "c"}) {
        auto f = frameOf(2, eventParams(name));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (auto b : stream)
        handler.onDataRead(std::span(&b, 1));
    ASSERT_EQ(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[2].parameters->getString("$c"), "c");
}

TEST_F(IOHandlerTest, AnyNonZeroFlagMeansCompressed) {
    auto bytes = frameOf(2, eventParams(std::string(300, 'k')));
    ASSERT_EQ(bytes[0], 1);
    bytes[0] = 2;
    handler.onDataRead(bytes);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_TRUE(sink.packets[0].compressed);
}

TEST_F(IOHandlerTest, BadPacketsAreDroppedWithoutLosingTheStream) {
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bad;
    };
    auto noAction = TObject::newInstance();
    noAction->putInt("x", 1);
    ByteArray noActionBody = noAction->toBinary();
    std::vector<std::uint8_t> noActionFrame = {0, 0, 0, 0,
                                               static_cast<std::uint8_t>(noActionBody.length())};
    noActionFrame.insert(noActionFrame.end(), noActionBody.bytes().begin(),
                         noActionBody.bytes().end());
    // Each length field is right and only the content is bad, which lets the handler go on with
    // the next frame. The last case declares 0B = 11 bytes and has an INT as its action instead of
    // a BYTE.
    const Case cases[] = {
        {"not an object", hex("00 00 00 00 03 0A 00 00")},
        {"no action id", noActionFrame},
        {"bad zlib", hex("01 00 00 00 04 01 02 03 04")},
        {"empty payload", hex("00 00 00 00 00")},
        {"action is INT", hex("00 00 00 00 0B 0B 00 01 00 01 61 04 00 00 00 01")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sink local;
        IOHandler fresh(transport, local);
        auto stream = frameOf(2, eventParams("before"));
        stream.insert(stream.end(), c.bad.begin(), c.bad.end());
        auto after = frameOf(2, eventParams("after"));
        stream.insert(stream.end(), after.begin(), after.end());
        // The log is shared by the cases, so the count is compared with its value before each one;
        // a bad frame must add exactly one error.
        int before = log.count("Error handling data ");
        fresh.onDataRead(stream);
        ASSERT_EQ(local.packets.size(), 2u);
        EXPECT_EQ(local.packets[0].parameters->getString("$c"), "before");
        EXPECT_EQ(local.packets[1].parameters->getString("$c"), "after");
        EXPECT_EQ(log.count("Error handling data "), before + 1);
    }
    EXPECT_TRUE(log.has(LoggerLevel::ERROR,
                        "Error handling data Request rejected: No Action ID in request!"));
}

TEST_F(IOHandlerTest, FrameThatInflatesPastTheLimitIsDropped) {
    // Zeros compress so well that the frame stays small, and one byte over the limit after
    // inflating is enough to refuse it.
    auto bomb = test::zlibOfZeros(IOHandler::MAX_INFLATED_PAYLOAD + 1);
    ByteArray bad;
    bad.writeByte(1);
    bad.writeInt(static_cast<std::int32_t>(bomb.size()));
    bad.writeBytes(bomb);
    auto stream = frameOf(2, eventParams("before"));
    stream.insert(stream.end(), bad.bytes().begin(), bad.bytes().end());
    auto after = frameOf(2, eventParams("after"));
    stream.insert(stream.end(), after.begin(), after.end());
    handler.onDataRead(stream);
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[1].parameters->getString("$c"), "after");
    EXPECT_TRUE(log.has(LoggerLevel::ERROR,
                        "Error handling data The data inflates beyond the limit of " +
                            std::to_string(IOHandler::MAX_INFLATED_PAYLOAD) + " byte(s)"));
}

TEST_F(IOHandlerTest, BadPacketSplitAcrossReadsIsSkippedExactly) {
    auto bad = hex("00 00 00 00 06 0A 00 00 00 00 00");
    auto good = frameOf(2, eventParams("ok"));
    std::vector<std::uint8_t> stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    // The first read has the header and 0A 00 00, three of the six payload bytes. Those three
    // could already be a whole empty array, so the handler must go by the length field and skip
    // the other three, or the good frame would be read from the wrong place.
    handler.onDataRead(std::span(stream.data(), 8));
    handler.onDataRead(std::span(stream.data() + 8, stream.size() - 8));
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].parameters->getString("$c"), "ok");
}

TEST_F(IOHandlerTest, UnknownActionIsHandedOn) {
    // Action 7 is passed on without judgement, and absent parameters arrive as null and not as an
    // empty object.
    handler.onDataRead(frameOf(7, nullptr));
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].actionID, 7);
    EXPECT_EQ(sink.packets[0].parameters, nullptr);
}

TEST_F(IOHandlerTest, NegativeLengthEscapes) {
    // FF FF FF FF is -1. With no usable length the end of the frame is unknown, so the exception
    // leaves onDataRead, unlike a bad payload, which is logged and skipped.
    EXPECT_THROW(handler.onDataRead(hex("00 FF FF FF FF")), DecodeError);
    // Here the length is split, so its value is known only once all four bytes are in.
    IOHandler split(transport, sink);
    split.onDataRead(hex("00 FF FF"));
    EXPECT_THROW(split.onDataRead(hex("FF FF")), DecodeError);
}

} // namespace
} // namespace velmor::client
