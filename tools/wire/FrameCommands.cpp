#include <iostream>

#include "net/client/base/Logger.h"
#include "net/client/protocol/IOHandler.h"
#include "wire/WireCommands.h"

namespace velmor::wire {
namespace {

using namespace client;

// The frames command writes nothing back, so its transport is never connected.
struct NoTransport : IFrameTransport {
    bool isSocketConnected() const override { return false; }
    bool sendFrame(const ByteArray &) override { return false; }
    void reportSendError() override {}
    int getProtocolCompression() const override { return 100; }
};

struct Printer : IPacketHandler {
    int count = 0;
    void handlePacket(const Packet &packet) override {
        std::cout << "frame " << ++count << " action=" << int(packet.actionID)
                  << " compressed=" << (packet.compressed ? 1 : 0)
                  << " length=" << packet.frameLength << " "
                  << (packet.parameters ? packet.parameters->toJson() : "null") << "\n";
    }
};

} // namespace

int runFrames(const std::vector<std::string> &args) {
    if (!args.empty()) {
        std::cerr << "velmor-wire frames: unknown option '" << args.front() << "'\n";
        return 2;
    }
    // A bad packet is reported and skipped, as the client does; the stream goes on.
    int bad = 0;
    Logger::setLoggerPrint([&bad](LoggerLevel, const std::string &line) {
        ++bad;
        std::string text = line.substr(line.find("-> ") + 3);
        std::cerr << text.substr(0, text.find('\n')) << "\n";
    });
    NoTransport transport;
    Printer printer;
    IOHandler handler(transport, printer);
    auto input = readStdin();
    try {
        // Fed in reads of the socket's size, as a live connection would.
        for (std::size_t offset = 0; offset < input.size(); offset += 4096) {
            std::size_t count = std::min<std::size_t>(4096, input.size() - offset);
            handler.onDataRead(std::span(input.data() + offset, count));
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (handler.readState() != PacketReadState::WAIT_NEW_PACKET &&
        handler.readState() != PacketReadState::INVALID_DATA) {
        std::cerr << "the stream ends inside a frame\n";
        return 1;
    }
    return bad == 0 ? 0 : 1;
}

} // namespace velmor::wire
