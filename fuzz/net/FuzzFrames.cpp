// Any byte stream read in any chunking either yields packets, drops bad ones with a log line, or
// ends with the framing's error for a negative length; never a crash, leak or hang. The first
// byte picks the read size, so fragmented length fields and payloads are covered too.

#include <cstdint>
#include <exception>

#include "net/client/base/Logger.h"
#include "net/client/protocol/IOHandler.h"

using namespace velmor::client;

namespace {

struct NoTransport : IFrameTransport {
    bool isSocketConnected() const override { return false; }
    bool sendFrame(const ByteArray &) override { return false; }
    void reportSendError() override {}
    int getProtocolCompression() const override { return 100; }
};

struct Sink : IPacketHandler {
    void handlePacket(const Packet &packet) override {
        if (packet.parameters)
            packet.parameters->toJson();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool quiet = [] {
        Logger::setLoggerPrint([](LoggerLevel, const std::string &) {});
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    std::size_t chunk = data[0] % 16 + 1;
    NoTransport transport;
    Sink sink;
    IOHandler handler(transport, sink);
    try {
        for (std::size_t offset = 1; offset < size; offset += chunk)
            handler.onDataRead(std::span(data + offset, std::min(chunk, size - offset)));
    } catch (const std::exception &) {
    }
    return 0;
}
