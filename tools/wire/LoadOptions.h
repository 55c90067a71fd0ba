#pragma once
// The command line of `velmor-wire load`:
//   load HOST:PORT CMD [JSON] [--http] --clients N --seconds S [--rate R] [--events]
//   [--json FILE]
// Every number is bounded, so that a typing slip cannot ask for a day-long run or a million
// sockets.

#include <optional>
#include <string>
#include <vector>

namespace velmor::wire {

struct LoadOptions {
    static constexpr int MAX_CLIENTS = 100000;
    static constexpr int MAX_SECONDS = 24 * 3600;
    static constexpr double MAX_RATE = 10'000'000; // requests per second in total
    static constexpr std::size_t MAX_HOST = 253;

    std::string host;
    int port = 0;
    std::string command;
    std::string json = "{}";
    bool http = false;
    int clients = 0;
    int seconds = 0;
    double rate = 0; // 0: closed loop
    bool events = false;
    std::string jsonFile;

    // Fills `out`, or returns the reason the arguments are wrong.
    static std::optional<std::string> parse(const std::vector<std::string> &args, LoadOptions &out);
};

} // namespace velmor::wire
