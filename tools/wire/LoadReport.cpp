/*
 * Formats the results of a load run in three shapes: a progress line for one second, a text
 * summary and a JSON document. The text goes through one printf-style helper, and the summary ends
 * with the same lastLine() that can be asked for on its own. The text groups the latency histogram
 * by power of two, while the JSON keeps its fine buckets. Both full reports read the run's options
 * through a pointer, which must be set before the call.
 */
#include "wire/LoadReport.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace velmor::wire {
namespace {

// The compiler cannot check a pattern passed through here against its values, so the two must be
// matched by hand: a std::string goes in as c_str(), a 64-bit counter through ull().
std::string format(const char *pattern, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// %llu reads an unsigned long long, but std::uint64_t is unsigned long on some platforms, hence
// the conversion.
unsigned long long ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

struct Coarse {
    std::uint64_t from, to, count;
};

// The fine buckets gathered by power of two, for a histogram short enough to read.
std::vector<Coarse> byPowerOfTwo(const LatencyHistogram &h) {
    std::vector<Coarse> out;
    for (const auto &b : h.buckets()) {
        // Buckets starting at 128 and at 200 both round down to 128 and share the group 128 ..
        // 255. Zero has no power of two below it and gets the group 0 .. 0.
        std::uint64_t from = b.from == 0 ? 0 : std::bit_floor(b.from);
        std::uint64_t to = from == 0 ? 0 : from * 2 - 1;
        // Comparing with the last group alone is enough as long as the buckets come in ascending
        // order.
        if (!out.empty() && out.back().from == from)
            out.back().count += b.count;
        else
            out.push_back({from, to, b.count});
    }
    return out;
}

} // namespace

std::string LoadReport::progressLine(const LoadSecond &s, bool events) {
    std::string line =
        format("load: %ds rps=%llu errors=%llu p50=%lluus p99=%lluus open=%d", s.second,
               ull(s.requests), ull(s.errors), ull(s.p50), ull(s.p99), s.open);
    if (events)
        line += format(" events_per_client=%.2f/s", s.eventsPerClient);
    return line;
}

// The request count includes lost requests and answers from the drain, while rps takes only
// answers before the run's end: over 10 s, 1000 answers in time, 20 in the drain and 5 lost
// requests give requests=1025 and rps=100.
std::string LoadReport::lastLine(const LoadResult &r) {
    const LatencyHistogram &h = r.stats.latency;
    return format("load: requests=%llu errors=%llu rps=%.0f p50=%lluus p90=%lluus p99=%lluus "
                  "p999=%lluus max=%lluus",
                  ull(r.stats.requests()), ull(r.stats.errors()), r.rps(), ull(h.percentile(0.5)),
                  ull(h.percentile(0.9)), ull(h.percentile(0.99)), ull(h.percentile(0.999)),
                  ull(h.max()));
}

void LoadReport::printSummary(std::ostream &out, const LoadResult &r) {
    const LoadOptions &o = *r.options;
    const LoadStats &s = r.stats;
    const LatencyHistogram &h = s.latency;
    // The inner format() returns a temporary string, which lives until the end of this whole
    // statement, so its c_str() is still valid when the outer call reads it.
    out << format("load: %d clients for %d s, %s, %s %s:%d %s\n", o.clients, o.seconds,
                  o.rate > 0 ? format("open loop at %.0f requests/s", o.rate).c_str()
                             : "closed loop",
                  o.http ? "http" : "tcp", o.host.c_str(), o.port, o.command.c_str());
    out << format("load: connections opened=%llu failed=%llu closed=%llu timed_out=%llu",
                  ull(s.opened), ull(s.connectFailed), ull(s.closed), ull(s.timedOut));
    if (o.http)
        out << format(" reconnects=%llu", ull(s.reconnects));
    else
        out << format(" pings=%llu pongs=%llu", ull(s.pings), ull(s.pongs));
    out << "\n";
    out << format("load: sent=%llu answered=%llu stray_answers=%llu bad_streams=%llu\n",
                  ull(s.sent), ull(s.answered), ull(s.strayAnswers), ull(s.badFrames));
    if (s.errorsByStatus.empty()) {
        out << "load: errors by status: none\n";
    } else {
        out << "load: errors by status:";
        for (const auto &[status, n] : s.errorsByStatus)
            out << " " << status << "=" << n;
        out << "\n";
    }
    if (o.events) {
        // 6000 events over 100 opened connections and 10 s give 6.00. The test in front avoids
        // dividing by zero when nothing connected.
        double perClient =
            s.opened && r.seconds > 0 ? double(s.events) / double(s.opened) / r.seconds : 0;
        out << format("load: events=%llu per_client_per_second=%.2f lost=%llu late=%llu "
                      "duplicate=%llu\n",
                      ull(s.events), perClient, ull(s.eventsLost), ull(s.eventsLate),
                      ull(s.eventsDuplicate));
    }
    out << format("load: latency histogram of %llu answers (us; counted in buckets of 1/128 "
                  "of a power of two, shown by power of two)\n",
                  ull(h.count()));
    std::uint64_t cumulative = 0;
    for (const auto &b : byPowerOfTwo(h)) {
        cumulative += b.count;
        // The division by the total happens only for a bucket that exists, so with no buckets
        // there are no rows and no division by zero.
        double share = 100.0 * double(b.count) / double(h.count());
        // One mark stands for two percent, rounded to the nearest: 25% gives 12.5 + 0.5, so 13
        // marks, 100% gives 50, and a share below 1% gives none.
        int bar = int(share / 2 + 0.5);
        out << format("load: %10llu .. %-10llu %10llu %6.2f%% %7.3f%% %s\n", ull(b.from), ull(b.to),
                      ull(b.count), share, 100.0 * double(cumulative) / double(h.count()),
                      std::string(std::size_t(bar), '#').c_str());
    }
    out << format("load: latency min=%lluus mean=%.0fus p50=%lluus p75=%lluus p90=%lluus "
                  "p99=%lluus p99.9=%lluus p99.99=%lluus max=%lluus\n",
                  ull(h.min()), h.mean(), ull(h.percentile(0.5)), ull(h.percentile(0.75)),
                  ull(h.percentile(0.9)), ull(h.percentile(0.99)), ull(h.percentile(0.999)),
                  ull(h.percentile(0.9999)), ull(h.max()));
    out << lastLine(r) << "\n";
}

std::string LoadReport::json(const LoadResult &r) {
    const LoadOptions &o = *r.options;
    const LoadStats &s = r.stats;
    const LatencyHistogram &h = s.latency;
    // ordered_json writes the keys in the order they are added, where plain json would sort them
    // by name, so moving a line below moves its field in the output.
    nlohmann::ordered_json j;
    j["target"] = o.host + ":" + std::to_string(o.port);
    j["command"] = o.command;
    j["protocol"] = o.http ? "http" : "tcp";
    j["clients"] = o.clients;
    j["seconds"] = o.seconds;
    j["mode"] = o.rate > 0 ? "open" : "closed";
    if (o.rate > 0)
        j["rate"] = o.rate;
    j["requests"] = s.requests();
    j["errors"] = s.errors();
    j["rps"] = r.rps();
    j["sent"] = s.sent;
    j["answered"] = s.answered;
    j["latency_us"] = {{"min", h.min()},
                       {"mean", h.mean()},
                       {"p50", h.percentile(0.5)},
                       {"p75", h.percentile(0.75)},
                       {"p90", h.percentile(0.9)},
                       {"p99", h.percentile(0.99)},
                       {"p999", h.percentile(0.999)},
                       {"p9999", h.percentile(0.9999)},
                       {"max", h.max()}};
    // Made an array up front so that an empty list is written as [] and not as null. The status
    // object and the list of seconds below are set up in the same way.
    auto buckets = nlohmann::ordered_json::array();
    for (const auto &b : h.buckets())
        buckets.push_back({{"from_us", b.from}, {"to_us", b.to}, {"count", b.count}});
    j["histogram"] = buckets;
    j["errors_by_status"] = nlohmann::ordered_json::object();
    for (const auto &[status, n] : s.errorsByStatus)
        j["errors_by_status"][status] = n;
    j["connections"] = {
        {"opened", s.opened},      {"failed", s.connectFailed},  {"closed", s.closed},
        {"timed_out", s.timedOut}, {"reconnects", s.reconnects}, {"pings", s.pings},
        {"pongs", s.pongs}};
    j["stray_answers"] = s.strayAnswers;
    j["bad_streams"] = s.badFrames;
    if (o.events)
        j["events"] = {{"total", s.events},
                       {"lost", s.eventsLost},
                       {"late", s.eventsLate},
                       {"duplicate", s.eventsDuplicate}};
    auto seconds = nlohmann::ordered_json::array();
    for (const auto &p : r.progress) {
        // The request count covers a single second and so is already a rate. Errors and
        // percentiles run from the start: the errors of one second are this entry's count less the
        // previous one's.
        nlohmann::ordered_json line = {{"second", p.second}, {"rps", p.requests},
                                       {"errors", p.errors}, {"p50_us", p.p50},
                                       {"p99_us", p.p99},    {"open", p.open}};
        if (o.events)
            line["events_per_client"] = p.eventsPerClient;
        seconds.push_back(line);
    }
    j["progress"] = seconds;
    return j.dump(2) + "\n";
}

} // namespace velmor::wire
