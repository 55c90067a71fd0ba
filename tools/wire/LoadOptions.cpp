/*
 * Turns the command-line words of a load run into a LoadOptions, or into a message naming the
 * first problem found. One pass sorts the arguments into options, checked against their bounds as
 * they are read, and positional words, which are taken apart after the loop because options may
 * stand before, between or after them. The caller's object is filled along the way, so after an
 * error it may be half written.
 */
#include "wire/LoadOptions.h"

#include <charconv>
#include <cmath>

namespace velmor::wire {
namespace {

// Accepts the text only if all of it is a number: "12" passes, "12x" stops before the end, and ""
// or a value too large for T gives an error code.
template <class T> bool number(const std::string &text, T &out) {
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

} // namespace

std::optional<std::string> LoadOptions::parse(const std::vector<std::string> &args,
                                              LoadOptions &out) {
    std::vector<std::string> positional;
    bool haveClients = false, haveSeconds = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Stepping i here keeps the loop from reading the value again as an argument of its own.
        // Null means the option came last.
        auto value = [&]() -> const std::string * {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        if (arg == "--http") {
            out.http = true;
        } else if (arg == "--events") {
            out.events = true;
        } else if (arg == "--clients") {
            const std::string *v = value();
            if (!v || !number(*v, out.clients) || out.clients < 1 || out.clients > MAX_CLIENTS)
                return "--clients takes a count from 1 to " + std::to_string(MAX_CLIENTS);
            haveClients = true;
        } else if (arg == "--seconds") {
            const std::string *v = value();
            if (!v || !number(*v, out.seconds) || out.seconds < 1 || out.seconds > MAX_SECONDS)
                return "--seconds takes a count from 1 to " + std::to_string(MAX_SECONDS);
            haveSeconds = true;
        } else if (arg == "--rate") {
            const std::string *v = value();
            // from_chars also reads "nan", which would slip past both range comparisons because
            // each is false for it.
            if (!v || !number(*v, out.rate) || !std::isfinite(out.rate) || out.rate <= 0 ||
                out.rate > MAX_RATE)
                return "--rate takes requests per second above 0 and up to 10000000";
        } else if (arg == "--json") {
            const std::string *v = value();
            if (!v || v->empty())
                return "--json takes a file name";
            out.jsonFile = *v;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return "unknown option '" + arg + "'";
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return "needs HOST:PORT and CMD, and at most one JSON text";
    if (!haveClients || !haveSeconds)
        return "needs --clients N and --seconds S";
    if (out.events && out.http)
        return "--events needs a TCP connection: HTTP carries no server events";
    const std::string &address = positional[0];
    // The last colon is the one before the port, since an IPv6 host has colons too: "[::1]:7000"
    // splits into "[::1]" and "7000", and the brackets then come off to leave "::1".
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon > MAX_HOST)
        return "the address must be HOST:PORT";
    out.host = address.substr(0, colon);
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    if (!number(address.substr(colon + 1), out.port) || out.port < 1 || out.port > 65535)
        return "the port must be a number from 1 to 65535";
    out.command = positional[1];
    if (out.command.empty() || out.command.size() > 256)
        return "the command name must have 1 to 256 characters";
    if (positional.size() == 3)
        out.json = positional[2];
    return std::nullopt;
}

} // namespace velmor::wire
