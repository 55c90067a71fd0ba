#pragma once
// The HTTP form of the game server on loopback: POST /<command> with a compressed body
// {"$s", "$v", "$p"}, answered with a compressed {"$r", "$p"}. Commands:
//
//   echo (and any unknown command)  result 0 with the request's parameters
//   nop                             result 0 without parameters
//   result {code}                   result `code`
//   delay {ms}                      echo after `ms` milliseconds (at once when the server stops)
//   status404                       HTTP 404 with a text body
//   plain                           an uncompressed body
//   empty                           HTTP 200 without a body

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmor::devserver {

struct HttpRequestRecord {
    std::string path;
    std::string contentType;
    std::string bodyJson;           // the decoded request object's JSON, or the decoding error
    std::vector<std::uint8_t> body; // the request body after decompression
};

class HttpGameServer {
public:
    explicit HttpGameServer(std::uint16_t port = 0, const std::string &host = "127.0.0.1");
    ~HttpGameServer();

    std::uint16_t port() const { return _port; }
    std::string baseUrl() const { return "http://" + _host + ":" + std::to_string(_port) + "/"; }
    void stop();
    std::vector<HttpRequestRecord> requests() const;

private:
    std::unique_ptr<httplib::Server> _server;
    std::string _host;
    std::uint16_t _port = 0;
    std::thread _thread;
    mutable std::mutex _lock;
    std::vector<HttpRequestRecord> _requests;
    // Under _lock: stopping ends the delays under way, so stopping never waits them out.
    bool _stopping = false;
    std::condition_variable _stopSignal;
};

} // namespace velmor::devserver
