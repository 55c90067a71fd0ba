/*
 * Turns the proxy keys of the settings JSON into one ProxyProvision and hands it to KeltVest. Each
 * route is parsed and checked first and the hand-over is the last step, so a malformed value
 * throws before the current provision is touched. When only one of the two keys is present, the
 * other value is filled in from what KeltVest holds now.
 */
#include "net/loom/ProxySettings.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "net/loom/KeltVest.h"

namespace velmor::loom {
namespace {

constexpr const char *START_KEY = "proxy_start_key";
constexpr const char *ROUTES = "proxy_routes";
constexpr int MAX_PORT = 65535;

int portNumber(const std::string &text, const std::string &what) {
    std::size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception &) {
        // A failed parse, such as a number beyond int, is refused by the length check below, as is
        // trailing text: "81x" parses as 81 but uses 2 of 3 characters.
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '+' || text[0] == '-' || port < 1 ||
        port > MAX_PORT)
        throw std::invalid_argument(what + ": port must be a number from 1 to 65535");
    return port;
}

} // namespace

ProxyRoute parseProxyRoute(const nlohmann::json &route) {
    if (!route.is_object())
        throw std::invalid_argument("proxy_routes: each route must be an object");
    ProxyRoute out;
    const auto port = route.find("port");
    if (port == route.end() || !port->is_number_integer() || *port < 1 || *port > MAX_PORT)
        throw std::invalid_argument("proxy_routes: \"port\" must be a number from 1 to 65535");
    out.port = port->get<int>();
    const auto upstream = route.find("upstream");
    if (upstream == route.end() || !upstream->is_string())
        throw std::invalid_argument("proxy_routes: \"upstream\" must be a text host:port");
    const std::string text = upstream->get<std::string>();
    // The last colon splits, since an IPv6 host has colons of its own: "[::1]:8101" gives host
    // "::1", its brackets stripped below, and port 8101.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("proxy_routes: upstream '" + text + "' is not host:port");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    out.upstreamHost = host;
    out.upstreamPort = portNumber(text.substr(colon + 1), "proxy_routes: upstream '" + text + "'");
    return out;
}

void applyProxySettings(const nlohmann::json &settings) {
    if (!settings.is_object())
        return;
    ProxyProvision provision{KeltVest::provisionedStartKey(), {}};
    bool changed = false;
    if (auto key = settings.find(START_KEY); key != settings.end()) {
        if (!key->is_string())
            throw std::invalid_argument("proxy_start_key must be a text");
        provision.startKey = key->get<std::string>();
        changed = true;
    }
    bool routesGiven = false;
    if (auto routes = settings.find(ROUTES); routes != settings.end()) {
        if (!routes->is_array())
            throw std::invalid_argument("proxy_routes must be a list of routes");
        for (const auto &route : *routes)
            provision.routes.push_back(parseProxyRoute(route));
        // An empty list counts as given: it is handed on as no routes, not filled from the current
        // ones.
        routesGiven = true;
    }
    if (!changed && !routesGiven)
        return;
    // Only the key was given, so the current routes go along with it.
    if (!routesGiven)
        provision.routes = KeltVest::provisionedRoutes();
    KeltVest::provision(std::move(provision));
}

} // namespace velmor::loom
