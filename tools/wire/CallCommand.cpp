/*
 * Sends one request over TCP or HTTP, prints the answer and the events to stdout, and turns the
 * outcome into an exit code: 0 for success, 1 for a failed call, 2 for bad arguments. Options,
 * address and JSON are checked before a client is made. Callbacks then fill in the result, the
 * failure and the event count while a loop pumps the network layer. The checks after the loop read
 * these in a fixed order, so the first one that applies decides the exit code.
 */
#include <chrono>
#include <iostream>
#include <thread>

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "net/client/data/TObject.h"
#include "net/client/transport/HttpClient.h"
#include "net/client/transport/ISocket.h"
#include "wire/WireCommands.h"

namespace velmor::wire {
namespace {

using namespace client;

struct CallOptions {
    std::string address;
    std::string command;
    // Empty: the request carries no parameters.
    std::string json;
    // Events that must arrive, besides a zero result, before the call is done; 0 waits for the
    // result alone.
    int events = 0;
    // In seconds; parseCall refuses 0.
    int timeout = 10;
    bool http = false;
};

// Options and positional arguments may be mixed in any order. On false the options may be partly
// filled, so the caller must not use them.
bool parseCall(const std::vector<std::string> &args, CallOptions &options) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Reads the value after the option and moves i onto it, so the loop does not take it for a
        // positional argument. stoi stops at the first character that is no digit, so the used
        // length is compared with the whole: "10s" uses 2 of 3 characters and is refused, as is
        // "-1".
        auto number = [&](int &out) {
            if (i + 1 >= args.size())
                return false;
            try {
                std::size_t used = 0;
                out = std::stoi(args[++i], &used);
                return used == args[i].size() && out >= 0;
            } catch (const std::exception &) {
                return false;
            }
        };
        if (arg == "--events") {
            if (!number(options.events))
                return false;
        } else if (arg == "--timeout") {
            if (!number(options.timeout) || options.timeout == 0)
                return false;
        } else if (arg == "--http") {
            options.http = true;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return false;
    options.address = positional[0];
    options.command = positional[1];
    if (positional.size() == 3)
        options.json = positional[2];
    return true;
}

// Why an address cannot be used, or empty when it can: host and port, the host an IPv6 literal
// in brackets.
std::string addressProblem(const std::string &address) {
    std::string host;
    std::uint16_t port = 0;
    if (ISocket::tryParseAddress(address, host, port))
        return {};
    if (address.find(':') == std::string::npos)
        return "address '" + address + "' has no port (expected HOST:PORT)";
    return "address '" + address + "' does not parse (expected HOST:PORT or [IPv6]:PORT)";
}

// The reason a non-zero result gives, for standard error.
std::string resultReason(int code, bool http, int timeout) {
    // These codes are HttpClient's own, so they are matched only for HTTP; a TCP result with the
    // same number falls through to the last line.
    if (http && code == HttpClient::RESULT_FAILED)
        return "the HTTP request failed or could not connect";
    if (http && code == HttpClient::RESULT_TIMEOUT)
        return "no answer within " + std::to_string(timeout) + " s";
    if (http && code == HttpClient::RESULT_BAD_ANSWER)
        return "the server answered with an error status or an answer that does not decode";
    return "the server refused the request";
}

// The framework composes "Connection error" and the error's text without a separator; on our
// own standard error they read apart.
std::string separated(std::string line) {
    static const std::string marker = "-> Connection error";
    std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return line;
    std::size_t after = at + marker.size();
    // "-> Connection errorrefused" becomes "-> Connection error: refused". A line that ends at the
    // marker, or goes on with a colon or a line break, stays as it is.
    if (after < line.size() && line[after] != '\n' && line[after] != ':')
        line.insert(after, ": ");
    return line;
}

} // namespace

int runCall(const std::vector<std::string> &args) {
    CallOptions options;
    if (!parseCall(args, options)) {
        std::cerr << "usage: velmor-wire call HOST:PORT CMD [JSON] [--events N] [--timeout S] "
                     "[--http]\n";
        return 2;
    }
    if (std::string problem = addressProblem(options.address); !problem.empty()) {
        std::cerr << "velmor-wire call: " << problem << "\n";
        return 2;
    }
    if (!options.json.empty()) {
        try {
            // The parsed object is dropped: this only makes bad JSON fail with exit code 2 before
            // anything is sent. The request below carries the text itself.
            TObject::newFromJson(options.json);
        } catch (const std::exception &e) {
            std::cerr << "velmor-wire call: bad JSON parameters: " << e.what() << "\n";
            return 2;
        }
    }
    // Framework log lines go to stderr so stdout carries only the results.
    Logger::setLoggerPrint([](LoggerLevel level, const std::string &line) {
        if (level == LoggerLevel::WARN || level == LoggerLevel::ERROR)
            std::cerr << separated(line) << "\n";
    });
    NetManager::setDebug_print(false);
    NetManager::setTIMEOUT_TIME(options.timeout);
    auto client = VelmorClient::create(
        options.http ? "http://" + options.address + "/" : options.address, "wire",
        options.http ? ConnectionProtocol::Web : ConnectionProtocol::Tcp);
    // Empty means not yet known, which keeps a missing answer apart from result 0. The callbacks
    // below write to these locals by reference.
    std::optional<int> result;
    std::optional<SocketCode> failure;
    int eventsSeen = 0;
    auto sendRequest = [&] {
        client->sendText(options.command, options.json, [&](MessageResponse &response) {
            result = response.returnCode;
            std::cout << "result " << response.returnCode << "\n"
                      << response.messageData->logText() << std::endl;
        });
    };
    // Over TCP the request waits for the Connect code. With any other code the failure is set,
    // which ends the loop even when a result has already arrived.
    client->addEventListener(VelmorClient::EVENT_CONNECT, [&](Event &evt) {
        auto code = std::any_cast<SocketCode>(evt.getParameter(VelmorClient::PARAM_CODE));
        if (code == SocketCode::Connect)
            sendRequest();
        else
            failure = code;
    });
    client->addEventListener(VelmorClient::EVENT_ONEVENT, [&](Event &evt) {
        // any_cast needs the exact type that was stored, here the shared pointer; another type
        // would throw std::bad_any_cast.
        auto msg =
            std::any_cast<std::shared_ptr<Message>>(evt.getParameter(VelmorClient::PARAM_MSG));
        ++eventsSeen;
        std::cout << "event " << msg->command << " " << msg->logText() << std::endl;
    });
    // Over HTTP the request is issued before connect(), without waiting for a connect event.
    if (options.http)
        sendRequest();
    client->connect();
    // The idle time-out reports a silent server after TIMEOUT_TIME + 1 s; the deadline is the
    // last resort for a server that answers pings but never the request.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout + 2);
    while (!failure && std::chrono::steady_clock::now() < deadline) {
        NetManager::processEvents();
        // A non-zero result ends the wait at once, as no events are awaited after a refusal. With
        // --events 2, result 0 and one event keep the loop going until the second event or the
        // deadline. Events that came before the result count too.
        if (result && (*result != 0 || eventsSeen >= options.events))
            break;
        // Keeps the loop from taking a whole core while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NetManager::killAllConnection();
    // Tested first: a connection that fails while events are still awaited is reported as a
    // failure, although result 0 was already printed.
    if (failure) {
        std::cout << "status " << toString(*failure) << std::endl;
        std::cerr << "velmor-wire call: connection ended with status " << toString(*failure)
                  << "\n";
        return 1;
    }
    // Neither a failure nor an answer: the deadline ran out. The status line has the same form as
    // for a failed connection, so stdout can be read in one way.
    if (!result) {
        std::cout << "status " << toString(SocketCode::TimeoutDisconnect) << std::endl;
        std::cerr << "velmor-wire call: no answer within " << options.timeout << " s\n";
        return 1;
    }
    if (*result != 0) {
        std::cerr << "velmor-wire call: result " << *result << ": "
                  << resultReason(*result, options.http, options.timeout) << "\n";
        return 1;
    }
    // Reached only with result 0, when the deadline came before enough events, such as 1 of 3.
    if (eventsSeen < options.events) {
        std::cerr << "velmor-wire call: " << eventsSeen << " of " << options.events
                  << " events arrived\n";
        return 1;
    }
    return 0;
}

} // namespace velmor::wire
