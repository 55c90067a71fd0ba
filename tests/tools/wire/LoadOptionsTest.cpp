/*
 * Pins down how LoadOptions::parse turns an argument list into settings. Parse writes into the
 * object it is given and returns a problem that tests false on success and otherwise holds one
 * message. The first test reads settings back from two accepted lists; the second feeds refused
 * lists from a table and compares the full message text, so rewording a message means editing that
 * table.
 */
#include "wire/LoadOptions.h"

#include <gtest/gtest.h>

namespace velmor::wire {
namespace {

TEST(LoadOptionsTest, ReadsTheCommandLine) {
    LoadOptions o;
    auto problem =
        LoadOptions::parse({"127.0.0.1:8101", "echo", "{\"n\":1}", "--clients", "300", "--seconds",
                            "5", "--rate", "2500.5", "--events", "--json", "out.json"},
                           o);
    // The message is dereferenced only when the assertion fails, which is when there is one.
    ASSERT_FALSE(problem) << *problem;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 8101);
    EXPECT_EQ(o.command, "echo");
    EXPECT_EQ(o.json, "{\"n\":1}");
    EXPECT_EQ(o.clients, 300);
    EXPECT_EQ(o.seconds, 5);
    EXPECT_DOUBLE_EQ(o.rate, 2500.5);
    EXPECT_TRUE(o.events);
    EXPECT_FALSE(o.http);
    EXPECT_EQ(o.jsonFile, "out.json");
    // A second, fresh object, so the defaults checked below can't be left over from the first
    // parse.
    LoadOptions v6;
    ASSERT_FALSE(
        LoadOptions::parse({"[::1]:9", "nop", "--http", "--clients", "1", "--seconds", "1"}, v6));
    // The brackets only keep the address apart from the port and are not stored.
    EXPECT_EQ(v6.host, "::1");
    EXPECT_TRUE(v6.http);
    EXPECT_EQ(v6.json, "{}");
    EXPECT_EQ(v6.rate, 0) << "closed loop by default";
}

TEST(LoadOptionsTest, RefusesWhatIsOutOfBounds) {
    // The numeric limits are probed just outside: 0 and 100001 clients for a range of 1 to 100000.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *problem;
    } cases[] = {
        {"no clients", {"h:1", "c", "--seconds", "1"}, "needs --clients N and --seconds S"},
        {"zero clients",
         {"h:1", "c", "--clients", "0", "--seconds", "1"},
         "--clients takes a count from 1 to 100000"},
        {"too many clients",
         {"h:1", "c", "--clients", "100001", "--seconds", "1"},
         "--clients takes a count from 1 to 100000"},
        {"seconds not a number",
         {"h:1", "c", "--clients", "1", "--seconds", "5s"},
         "--seconds takes a count from 1 to 86400"},
        {"negative rate",
         {"h:1", "c", "--clients", "1", "--seconds", "1", "--rate", "-3"},
         "--rate takes requests per second above 0 and up to 10000000"},
        {"rate without value",
         {"h:1", "c", "--clients", "1", "--seconds", "1", "--rate"},
         "--rate takes requests per second above 0 and up to 10000000"},
        {"events over http",
         {"h:1", "c", "--clients", "1", "--seconds", "1", "--events", "--http"},
         "--events needs a TCP connection: HTTP carries no server events"},
        {"no port",
         {"host", "c", "--clients", "1", "--seconds", "1"},
         "the address must be HOST:PORT"},
        {"port zero",
         {"h:0", "c", "--clients", "1", "--seconds", "1"},
         "the port must be a number from 1 to 65535"},
        {"no command",
         {"h:1", "--clients", "1", "--seconds", "1"},
         "needs HOST:PORT and CMD, and at most one JSON text"},
        {"unknown option",
         {"h:1", "c", "--clients", "1", "--seconds", "1", "--fast"},
         "unknown option '--fast'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadOptions o;
        auto problem = LoadOptions::parse(c.args, o);
        // This has to stop the test, because the next line dereferences the problem; an accepted
        // list therefore also skips the later cases.
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, c.problem);
    }
}

} // namespace
} // namespace velmor::wire
