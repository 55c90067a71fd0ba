/*
 * Feeds JSON settings to applyProxySettings and reads the result back through KeltVest, where the
 * start key and the routes are stored. One test applies several settings in a row to show that
 * each of the two values is replaced only when it is present. The other goes through malformed
 * settings, expecting std::invalid_argument with a telling message and no routes stored
 * afterwards.
 */
#include "net/loom/ProxySettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/loom/KeltVest.h"

namespace velmor::loom {
namespace {

using nlohmann::json;

class ProxySettingsTest : public ::testing::Test {
protected:
    // The provisioned values are static and would carry over into the next test, whose final check
    // relies on starting without routes.
    void TearDown() override { KeltVest::provision({}); }
};

TEST_F(ProxySettingsTest, ReadsTheStartKeyAndTheRoutes) {
    applyProxySettings(json::parse(R"({
        "proxy_start_key": "k3y",
        "proxy_routes": [{"port": 8101, "upstream": "game.example:9101"},
                         {"port": 8201, "upstream": "[::1]:8202"}],
        "rsa_public_key": "not ours"})"));
    EXPECT_EQ(KeltVest::provisionedStartKey(), "k3y");
    auto routes = KeltVest::provisionedRoutes();
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].port, 8101);
    EXPECT_EQ(routes[0].upstreamHost, "game.example");
    EXPECT_EQ(routes[0].upstreamPort, 9101);
    // The brackets only separate an IPv6 address from its port, so they are gone from the stored
    // host.
    EXPECT_EQ(routes[1].upstreamHost, "::1");
    EXPECT_EQ(routes[1].upstreamPort, 8202);

    applyProxySettings(json::parse(R"({"proxy_start_key": "other"})"));
    EXPECT_EQ(KeltVest::provisionedRoutes().size(), 2u) << "absent routes keep the old ones";
    // An empty list differs from an absent one: it clears the two routes stored above.
    applyProxySettings(json::parse(R"({"proxy_routes": []})"));
    EXPECT_EQ(KeltVest::provisionedStartKey(), "other") << "an absent key keeps the old one";
    EXPECT_TRUE(KeltVest::provisionedRoutes().empty());
}

TEST_F(ProxySettingsTest, MalformedValuesAreRefusedWithAReason) {
    struct Case {
        const char *settings;
        const char *reason;
    };
    // Each reason is only a part of the expected message. Ports are bounded on both sides: 0 and
    // 70000 are refused for the loopback port, and 0, -5 and 65536 for the upstream. Port 1
    // without an upstream gets past the port check and fails on the upstream instead.
    const Case cases[] = {
        {R"({"proxy_start_key": 5})", "proxy_start_key must be a text"},
        {R"({"proxy_routes": {}})", "proxy_routes must be a list"},
        {R"({"proxy_routes": [5]})", "each route must be an object"},
        {R"({"proxy_routes": [{"upstream": "h:1"}]})", "\"port\" must be"},
        {R"({"proxy_routes": [{"port": 0, "upstream": "h:1"}]})", "\"port\" must be"},
        {R"({"proxy_routes": [{"port": 70000, "upstream": "h:1"}]})", "\"port\" must be"},
        {R"({"proxy_routes": [{"port": 1}]})", "\"upstream\" must be"},
        {R"({"proxy_routes": [{"port": 1, "upstream": "host"}]})", "is not host:port"},
        {R"({"proxy_routes": [{"port": 1, "upstream": "host:x1"}]})", "port must be"},
        {R"({"proxy_routes": [{"port": 1, "upstream": "host:0"}]})", "port must be"},
        {R"({"proxy_routes": [{"port": 1, "upstream": "host:-5"}]})", "port must be"},
        {R"({"proxy_routes": [{"port": 1, "upstream": "host:65536"}]})", "port must be"},
    };
    for (const Case &c : cases) {
        try {
            applyProxySettings(json::parse(c.settings));
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.settings;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.settings << " -> " << e.what();
        }
    }
    EXPECT_TRUE(KeltVest::provisionedRoutes().empty()) << "nothing half-applied";
}

} // namespace
} // namespace velmor::loom
