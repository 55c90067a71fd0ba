// velmor-wire load: many clients from one process against a game server, a progress line a
// second, then the latency histogram and the summary (see LoadReport, LoadLoop).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <netdb.h>
#include <sys/resource.h>
#include <thread>

#include "net/client/base/Logger.h"
#include "net/client/data/TObject.h"
#include "wire/LoadLoop.h"
#include "wire/LoadOptions.h"
#include "wire/LoadReport.h"
#include "wire/WireCommands.h"

namespace velmor::wire {
namespace {

using Clock = LoadLoop::Clock;

constexpr int MAX_LOOPS = 4;          // event loops (threads), each with a share of the clients
constexpr int CLIENTS_PER_LOOP = 250; // fewer clients than this share one loop
constexpr int SPARE_DESCRIPTORS = 64; // for the program's own files besides the clients
constexpr int CONNECT_PHASE_SECONDS = 60;
constexpr int LOGGED_DECODE_ERRORS = 5; // decode errors printed; the rest only counted

const char *USAGE = "usage: velmor-wire load HOST:PORT CMD [JSON] [--http] --clients N "
                    "--seconds S [--rate R] [--events] [--json FILE]\n";

// Uses half the cores at most, and one loop for every full CLIENTS_PER_LOOP clients: 600 clients
// on 8 cores give min(4, 2) = 2 loops. hardware_concurrency() may return 0, and a quotient of 0 is
// lifted to one loop.
int loopCount(int clients) {
    int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(std::min(cores / 2, clients / CLIENTS_PER_LOOP), 1, MAX_LOOPS);
}

// Raises the soft limit only, and only when it is too low. The hard limit is the ceiling a process
// without privileges can reach, so needing more than that fails before any socket is opened.
bool raiseDescriptorLimit(int clients) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    rlim_t needed = rlim_t(clients) + SPARE_DESCRIPTORS;
    if (files.rlim_cur >= needed)
        return true;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed)
        return false;
    files.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// Keeps the first address found, IPv4 or IPv6, and every client of every loop connects to it. The
// name is looked up once, so the lookup takes no part in the connect times.
bool resolve(const LoadOptions &options, LoadLoop::Target &target, std::string &error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo *found = nullptr;
    int r =
        ::getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &found);
    if (r != 0 || !found) {
        error = ::gai_strerror(r);
        return false;
    }
    std::memcpy(&target.address, found->ai_addr, found->ai_addrlen);
    target.length = socklen_t(found->ai_addrlen);
    ::freeaddrinfo(found);
    return true;
}

// Each snapshot is a copy made under that loop's lock, so this can be called while the loops run.
// The loops are read one after another, not at one common instant.
LoadStats merged(const std::vector<std::unique_ptr<LoadLoop>> &loops) {
    LoadStats all;
    for (const auto &loop : loops)
        all.merge(loop->snapshot());
    return all;
}

int openClients(const std::vector<std::unique_ptr<LoadLoop>> &loops) {
    int n = 0;
    for (const auto &loop : loops)
        n += loop->openClients();
    return n;
}

} // namespace

// Returns 2 when the arguments or the setup are wrong, 1 when the run got no answer or the JSON
// file could not be written, and 0 otherwise.
int runLoad(const std::vector<std::string> &args) {
    LoadOptions options;
    if (auto problem = LoadOptions::parse(args, options)) {
        std::cerr << "velmor-wire load: " << *problem << "\n" << USAGE;
        return 2;
    }
    try {
        // Parsed here only to report bad JSON before anything starts; the object is dropped and
        // each loop parses the text again for its own codec.
        client::TObject::newFromJson(options.json);
    } catch (const std::exception &e) {
        std::cerr << "velmor-wire load: bad JSON parameters: " << e.what() << "\n";
        return 2;
    }
    if (!raiseDescriptorLimit(options.clients)) {
        std::cerr << "velmor-wire load: " << options.clients
                  << " clients need more open files than this process may have (ulimit -n)\n";
        return 2;
    }
    LoadLoop::Target target;
    std::string error;
    if (!resolve(options, target, error)) {
        std::cerr << "velmor-wire load: cannot resolve " << options.host << ": " << error << "\n";
        return 2;
    }
    // The framing layer reports undecodable frames through the log; they are counted by the
    // loops, and only the first few are printed.
    static std::atomic<int> logged{0};
    // The callback can run on several loop threads at once, hence the atomic counter. The level is
    // tested first, so that other messages do not use up the printed few.
    client::Logger::setLoggerPrint([](client::LoggerLevel level, const std::string &line) {
        if (level == client::LoggerLevel::ERROR && logged++ < LOGGED_DECODE_ERRORS)
            std::cerr << line.substr(0, line.find('\n')) << "\n";
    });

    int count = loopCount(options.clients);
    std::vector<std::unique_ptr<LoadLoop>> loops;
    int first = 0;
    for (int i = 0; i < count; ++i) {
        // The remainder goes to the first loops, one client each: 1000 clients on 3 loops give
        // 334, 333 and 333, starting at 0, 334 and 667. The rate is split in the same proportion,
        // so the shares add up to the rate asked for.
        int share = options.clients / count + (i < options.clients % count ? 1 : 0);
        double rate = options.rate * double(share) / double(options.clients);
        loops.push_back(std::make_unique<LoadLoop>(options, target, first, share, rate));
        first += share;
    }
    // The threads hold references to elements of loops, so that vector must not grow or be cleared
    // until they are joined.
    std::vector<std::thread> threads;
    for (auto &loop : loops)
        threads.emplace_back([&loop] { loop->run(); });

    // Connecting: the run's clock starts once every client has connected or failed.
    auto connectDeadline = Clock::now() + std::chrono::seconds(CONNECT_PHASE_SECONDS);
    auto nextReport = Clock::now() + std::chrono::seconds(1);
    // When the deadline passes first, the run starts with the clients that are open; one that
    // connects later joins in from LoadLoop::connectFinished().
    while (!std::all_of(loops.begin(), loops.end(), [](const auto &l) {
        return l->connectDone();
    }) && Clock::now() < connectDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Clock::now() >= nextReport) {
            std::cout << "load: connecting " << openClients(loops) << "/" << options.clients
                      << std::endl;
            nextReport += std::chrono::seconds(1);
        }
    }
    // The start lies slightly ahead, so that the loops, which look for it about every millisecond,
    // can learn of it before it comes.
    auto begin = Clock::now() + std::chrono::milliseconds(10);
    auto end = begin + std::chrono::seconds(options.seconds);
    for (auto &loop : loops)
        loop->start(begin, end);

    LoadResult result;
    result.options = &options;
    result.seconds = options.seconds;
    std::uint64_t answeredBefore = 0, eventsBefore = 0;
    for (int second = 1; second <= options.seconds; ++second) {
        // Each wake-up is computed from begin, so the time spent on reporting does not add up over
        // the run.
        std::this_thread::sleep_until(begin + std::chrono::seconds(second));
        LoadStats now = merged(loops);
        LoadSecond line;
        line.second = second;
        line.requests = now.answered - answeredBefore;
        // Errors and percentiles cover the run so far, while requests and events are the
        // difference from the previous line.
        line.errors = now.errors();
        line.p50 = now.latency.percentile(0.5);
        line.p99 = now.latency.percentile(0.99);
        line.open = openClients(loops);
        line.eventsPerClient =
            line.open ? double(now.events - eventsBefore) / double(line.open) : 0.0;
        answeredBefore = now.answered;
        eventsBefore = now.events;
        std::cout << LoadReport::progressLine(line, options.events) << std::endl;
        result.progress.push_back(line);
    }
    // The loops go on past the end to collect late answers and count the missing ones, so the
    // final figures are complete only after the join.
    for (auto &thread : threads)
        thread.join();
    result.stats = merged(loops);
    loops.clear();

    // Printed before the file is written, so that a failing write does not cost the user the
    // summary.
    LoadReport::printSummary(std::cout, result);
    std::cout.flush();
    if (!options.jsonFile.empty()) {
        std::ofstream out(options.jsonFile, std::ios::binary | std::ios::trunc);
        out << LoadReport::json(result);
        if (!out) {
            std::cerr << "velmor-wire load: cannot write " << options.jsonFile << "\n";
            return 1;
        }
    }
    if (result.stats.opened == 0) {
        std::cerr << "velmor-wire load: no client could connect\n";
        return 1;
    }
    // Answers with an error result count as answered too, so 0 means that the server replied, not
    // that every request succeeded.
    return result.stats.answered > 0 ? 0 : 1;
}

} // namespace velmor::wire
