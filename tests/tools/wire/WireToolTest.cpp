// Drives the velmor-wire program through its command line.

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "support/ChildProcess.h"

namespace {

struct WireRun {
    // The tests below expect 0 for success, 1 for input, a request or a connection that failed,
    // and 2 for a command line the tool can't use.
    int status;
    std::string out;
};

// The process id in the path keeps test processes running side by side from overwriting each
// other's files. Within one process the same name is rewritten on each call. The unnamed stream
// closes at the end of its statement, so the content is on disk before the path is returned.
std::string tempFile(const std::string &name, const std::string &content) {
    std::string path = testing::TempDir() + "wire-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Runs velmor-wire with the arguments, stdin from a file, and captures stdout (and stderr when
// asked).
WireRun run(const std::string &command);

// The arguments are pasted into a command line that relies on shell redirection, so callers must
// put JSON in single quotes themselves. With no input given, stdin is an empty file and a read
// ends at once.
WireRun wire(const std::string &args, const std::string &input = "", bool withStderr = false) {
    return run(std::string(VELMOR_BIN_DIR) + "/velmor-wire " + args + " < " +
               tempFile("input", input) + (withStderr ? " 2>&1" : " 2>/dev/null"));
}

// Standard error only.
WireRun wireErrors(const std::string &args) {
    // The order of the redirections matters: standard error is first pointed at the captured
    // output, and only then is standard output discarded. The other way round both would be lost.
    return run(std::string(VELMOR_BIN_DIR) + "/velmor-wire " + args +
               " < /dev/null 2>&1 >/dev/null");
}

WireRun run(const std::string &command) {
    auto run = velmor::test::runCommand(command);
    return {run.status, run.out};
}

// Appending one char at a time keeps zero bytes, at which a string built from a plain literal
// would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST(WireToolTest, EncodeWritesTheBinaryObject) {
    WireRun run = wire("encode", R"({"b":2,"s":"hi"})");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bytes({0x0B, 0, 2, 0, 1, 'b', 4, 0, 0, 0, 2, 0, 1, 's', 8, 0, 2, 'h', 'i'}));
}

TEST(WireToolTest, DecodeShowsTypesOrJson) {
    // These are the bytes the encode test expects, so the two tests hold both directions to one
    // format.
    std::string body = bytes({0x0B, 0, 2, 0, 1, 'b', 4, 0, 0, 0, 2, 0, 1, 's', 8, 0, 2, 'h', 'i'});
    WireRun dump = wire("decode", body);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "TOBJECT (2)\n  \"b\": INT 2\n  \"s\": STRING \"hi\"\n");
    WireRun json = wire("decode --json", body);
    EXPECT_EQ(json.out, "{\"b\":2,\"s\":\"hi\"}\n");
}

TEST(WireToolTest, CompressedRoundTrip) {
    // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer holds, so the
    // round trip fails if whole numbers are narrowed. 2.5 has an exact binary form and prints back
    // unchanged.
    std::string text = R"({"list":[1,2.5,"x",{"deep":true}],"n":4294967296})";
    WireRun encoded = wire("encode --compress", text);
    ASSERT_EQ(encoded.status, 0);
    // Without compression the first byte would be 0x0B, as in the encode test.
    EXPECT_EQ(static_cast<unsigned char>(encoded.out[0]), 0x78);
    WireRun decoded = wire("decode --uncompress --json", encoded.out);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, text + "\n");
}

TEST(WireToolTest, BadInputGivesTheDecodersMessageAndStatus1) {
    // Standard error is merged in because the message is printed there. The 10 in it is the first
    // input byte, 0x0A, in decimal.
    WireRun list = wire("decode", bytes({0x0A, 0, 0}), true);
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "Invalid DataType. Expected: TOBJECT, found: 10\n");
    WireRun shortBody = wire("decode", bytes({0x0B, 0}), true);
    EXPECT_EQ(shortBody.out,
              "Can't decode an Object. Byte data is insufficient. Size: 2 byte(s)\n");
    WireRun json = wire("encode", R"({"a":null})", true);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "Unknown DataType! null\n");
    // A plain object is passed where a compressed one is expected; only the status is fixed here,
    // not the wording.
    WireRun notZlib = wire("decode --uncompress", bytes({0x0B, 0, 0}), true);
    EXPECT_EQ(notZlib.status, 1);
}

TEST(WireToolTest, FramesListsEachPacket) {
    // The packet has 13 bytes, and the length of 8 in the listing counts those from the sixth byte
    // on.
    std::string ping = bytes({0, 0, 0, 0, 8, 0x0B, 0, 1, 0, 1, 'a', 2, 0});
    WireRun run = wire("frames", ping + ping);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "frame 1 action=0 compressed=0 length=8 null\n"
                       "frame 2 action=0 compressed=0 length=8 null\n");
    // The middle packet has a body that does not decode. Its frame line must still appear along
    // with the error, and the good packets around it must not turn the status into 0.
    WireRun bad = wire("frames", ping + bytes({0, 0, 0, 0, 3, 0x0A, 0, 0}) + ping, true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("frame 2 action=0"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("Error handling data Invalid DataType"), std::string::npos);
}

TEST(WireToolTest, CallPrintsResultAndEvents) {
    // The server runs inside the test process while each wire call starts a separate program that
    // connects to it, so it has to stay alive across the calls.
    velmor::devserver::GameServer server;
    WireRun echo = wire("call " + server.address() + " echo '{\"a\":1}'");
    EXPECT_EQ(echo.status, 0);
    EXPECT_EQ(echo.out, "result 0\n{\"a\":1}\n");
    WireRun push = wire("call " + server.address() +
                        " push '{\"cmd\":\"deal\",\"count\":2,\"p\":{\"c\":1}}' --events 2");
    EXPECT_EQ(push.status, 0);
    // The test searches for the two event lines instead of comparing the whole output, so it does
    // not fix where the result line stands.
    EXPECT_NE(push.out.find("event deal {\"c\":1}\nevent deal {\"c\":1}\n"), std::string::npos)
        << push.out;
    WireRun refused = wire("call " + server.address() + " result '{\"code\":3}'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "result 3\n{\"code\":3}\n");
    // The same request again, because the previous call threw standard error away: code and
    // parameters go to standard output, the explanation to standard error.
    WireRun reason = wireErrors("call " + server.address() + " result '{\"code\":3}'");
    EXPECT_EQ(reason.status, 1);
    EXPECT_EQ(reason.out, "velmor-wire call: result 3: the server refused the request\n");
}

TEST(WireToolTest, CallWithoutJsonSendsNoParameters) {
    velmor::devserver::GameServer server;
    // The echo answers with the parameters it was sent: none.
    WireRun bare = wire("call " + server.address() + " echo");
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out, "result 0\nnull\n");
    WireRun empty = wire("call " + server.address() + " echo '{}'");
    EXPECT_EQ(empty.out, "result 0\n{}\n") << "an empty object is still sent when given";
}

TEST(WireToolTest, CallRefusesAnAddressItCannotUseAtOnce) {
    struct Case {
        const char *address;
        const char *error;
    };
    // The table covers a missing port, an empty port, one past the highest port (65535), an IPv6
    // address without brackets, where the last colon is ambiguous, and an empty host.
    const Case cases[] = {
        {"localhost", "velmor-wire call: address 'localhost' has no port (expected HOST:PORT)\n"},
        {"127.0.0.1", "velmor-wire call: address '127.0.0.1' has no port (expected HOST:PORT)\n"},
        {"localhost:", "velmor-wire call: address 'localhost:' does not parse (expected "
                       "HOST:PORT or [IPv6]:PORT)\n"},
        {"host:65536", "velmor-wire call: address 'host:65536' does not parse (expected "
                       "HOST:PORT or [IPv6]:PORT)\n"},
        {"::1:80", "velmor-wire call: address '::1:80' does not parse (expected HOST:PORT or "
                   "[IPv6]:PORT)\n"},
        {":80", "velmor-wire call: address ':80' does not parse (expected HOST:PORT or "
                "[IPv6]:PORT)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // The address must be refused in the same words for both transports.
        for (const char *http : {"", " --http"}) {
            WireRun run = wireErrors(std::string("call ") + c.address + " echo" + http);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, c.error) << "one line, and no wait for a time-out";
        }
    }
}

TEST(WireToolTest, CallShowsTheConnectionErrorWithASeparator) {
    velmor::devserver::GameServer server;
    std::string address = server.address();
    // Starting and stopping a server yields a local port that has just lost its listener, so the
    // connection is refused.
    server.stop();
    WireRun refused = wireErrors("call " + address + " echo --timeout 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("-> Connection error: Connection refused"), std::string::npos)
        << refused.out;
}

TEST(WireToolTest, CallReportsAFailedConnectionByStatusName) {
    velmor::devserver::GameServerOptions options;
    // Two failures are told apart here: with this option the connection is made and then dropped
    // by the server, while after stop() below it can't be made in the first place.
    options.closeOnAccept = true;
    velmor::devserver::GameServer closing(options);
    WireRun closed = wire("call " + closing.address() + " echo --timeout 2");
    EXPECT_EQ(closed.status, 1);
    // Whether the reader or the write of the request sees the close first, it is the server's.
    EXPECT_EQ(closed.out, "status DisconnectByServer\n");
    closing.stop();
    WireRun refused = wire("call " + closing.address() + " echo --timeout 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("status ExceptionOnConnect"), std::string::npos) << refused.out;
}

TEST(WireToolTest, CallOverHttp) {
    velmor::devserver::HttpGameServer server;
    WireRun run =
        wire("call 127.0.0.1:" + std::to_string(server.port()) + " echo '{\"h\":2}' --http");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "result 0\n{\"h\":2}\n");
}

TEST(WireToolTest, HelpAndUsageErrors) {
    WireRun help = wire("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("call HOST:PORT CMD"), std::string::npos);
    EXPECT_EQ(wire("bogus").status, 2);
    // This lacks both a port and a command.
    EXPECT_EQ(wire("call onlyhost").status, 2);
}

} // namespace
