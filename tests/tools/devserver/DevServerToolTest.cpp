// Runs the real velmor-devserver on free loopback ports and talks to the servers it announces.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The announced lines ("<what> listening on HOST:PORT", "voice upload URL", ...) by their prefix.
// With `args` the given options replace the free-port defaults; a server that refuses to start
// leaves its exit status and standard error behind.
class DevServerProcess {
public:
    // Port 0 lets the system pick a free port for each server, so tests can run side by side;
    // port() then reads the real number from the announced line. The arguments go to command() by
    // value, so they are still whole when the body searches them.
    explicit DevServerProcess(std::vector<std::string> args = {"--config-port", "0", "--game-port",
                                                               "0", "--http-game-port", "0"})
        : _process(command(args)) {
        // Under --no-game no http game server line is waited for, so the content server line ends
        // the wait instead. Waiting for the wrong one would last until the output ended or the
        // wait ran out.
        const bool noGame = std::find(args.begin(), args.end(), "--no-game") != args.end();
        bool started = false;
        // The predicate also does the recording: every line it is shown goes into _lines before it
        // is judged, which is what after() and port() search later.
        auto announced = _process.waitForLine([&](const std::string &line) {
            _lines.push_back(line);
            // Remembers that a server came up even when the wait goes on. A content server line
            // without --no-game sets started, yet the predicate returns false and keeps waiting
            // for the http game server.
            started = started || line.rfind("http game server listening on ", 0) == 0 ||
                      line.rfind("content server listening on ", 0) == 0;
            return line.rfind("http game server listening on ", 0) == 0 ||
                   (noGame && line.rfind("content server listening on ", 0) == 0);
        });
        if (!announced && !started) {
            // The standard output ended: the server gave up; its status and standard error say
            // why.
            _status = _process.wait();
            _error = _process.err();
        }
        // A process that announced one of the two servers counts as running even if the awaited
        // line never came, so the destructor still stops it.
        _running = announced || started;
    }
    // A server that gave up was already waited for in the constructor, so only a running one is
    // signalled. Waiting after SIGTERM keeps the process from outliving the object.
    ~DevServerProcess() {
        if (_running) {
            _process.signal(SIGTERM);
            _process.wait();
        }
    }

    // Returns the rest of the first recorded line that starts with the prefix. The prefix has to
    // include the space before the value, as in "voice upload ", or the result starts with that
    // space.
    std::string after(const std::string &prefix) const {
        for (const auto &line : _lines)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        // An empty result means that no such line was announced; port() turns it into 0.
        return {};
    }
    int port(const std::string &what) const {
        std::string address = after(what + " listening on ");
        auto colon = address.rfind(':');
        return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
    }
    bool running() const { return _running; }
    // The exit status of a server that gave up, and what it wrote on standard error.
    int status() const { return _status; }
    // Filled only when the constructor saw the server give up; empty for a running one.
    const std::string &error() const { return _error; }
    const std::vector<std::string> &lines() const { return _lines; }

private:
    // Works on its own copy: the program path goes in front and the fixed options behind, so the
    // caller's options stay in their order between them.
    static std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(VELMOR_BIN_DIR) + "/velmor-devserver");
        args.insert(args.end(), {"--seconds", "30"});
        return args;
    }

    // Declared first, so it is built before the members below and destroyed after them. The
    // recording into _lines starts only in the constructor's body, when that vector exists.
    velmor::test::ChildProcess _process;
    std::vector<std::string> _lines;
    bool _running = false;
    // Stays -1 unless the server gave up, so it can't be mistaken for an exit status of 0 or 1.
    int _status = -1;
    std::string _error;
};

std::string pathOf(const std::string &url) {
    auto slash = url.find('/', url.find("//") + 2);
    return url.substr(slash);
}

TEST(DevServerToolTest, TheInitConfigurationNamesTheVoiceServerItStarted) {
    DevServerProcess server;
    // port() gives 0 for a line that was never announced, so these two checks stop the test before
    // it connects to nowhere.
    ASSERT_GT(server.port("config server"), 0);
    ASSERT_GT(server.port("voice server"), 0);
    httplib::Client config("127.0.0.1", server.port("config server"));
    auto answer = config.Get("/Plimo/config/init2_1.json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    auto doc = nlohmann::json::parse(answer->body);
    EXPECT_EQ(doc.value("voice_upload_url", ""), server.after("voice upload "));
    EXPECT_EQ(doc.value("voice_download_url", ""), server.after("voice download "));
}

TEST(DevServerToolTest, AnUploadedVoiceFileIsServedBackByName) {
    DevServerProcess server;
    httplib::Client voice("127.0.0.1", server.port("voice server"));
    // The length is given because the text holds a zero byte: 4 raw bytes and the 6 of " voice"
    // make 10. Without it the string would end after 2 bytes, and the test would not show that
    // binary data survives the round trip.
    const std::string bytes("\x01\x02\x00\xff voice", 10);
    // The first part is a plain field with the name, the second the file itself, sent under that
    // same name.
    httplib::MultipartFormDataItems form = {
        {"name", "12345desk1u7", "", ""},
        {"post", bytes, "12345desk1u7", "application/octet-stream"},
    };
    auto posted = voice.Post(pathOf(server.after("voice upload ")).c_str(), form);
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200);
    // The announced download URL is a prefix: the name used in the upload is appended to it
    // directly.
    auto fetched = voice.Get((pathOf(server.after("voice download ")) + "12345desk1u7").c_str());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, bytes);
}

TEST(DevServerToolTest, TheShareServerAnswersWithAJpeg) {
    DevServerProcess server;
    httplib::Client pictures("127.0.0.1", server.port("picture server"));
    auto answer =
        pictures.Get((pathOf(server.after("share picture ")) + "?nick=YWJj&uid=1001").c_str());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    // Fatal on purpose, so the indexing below can't run past a shorter body.
    ASSERT_GE(answer->body.size(), 3u);
    // A JPEG starts with the bytes FF D8. The casts are needed because plain char may be signed,
    // and 0xFF would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(answer->body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(answer->body[1]), 0xD8);
}

// A folder per test below the system's temporary folder, removed afterwards.
class TempTree {
public:
    // The process id and the test's name keep programs and tests running at the same time apart. A
    // leftover folder of the same name is emptied first, so each test starts with no files.
    TempTree() {
        _root = std::filesystem::temp_directory_path() /
                ("velmor-devserver-test-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_root);
        std::filesystem::create_directories(_root);
    }
    ~TempTree() {
        // The error code overload is used because a destructor must not throw; a folder that can't
        // be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(_root, ec);
    }
    // Returns the full path, ready to be passed as an option to the server.
    std::string write(const std::string &relative, const std::string &text) const {
        auto path = _root / relative;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete on disk before a server is started on it or asked about it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Only builds the path and creates nothing, so it can also name a file that is meant to be
    // missing.
    std::string path(const std::string &relative = "") const { return (_root / relative).string(); }

private:
    std::filesystem::path _root;
};

TEST(DevServerToolTest, ASecondServerOnAPortInUseFailsBeforeAnnouncingAnything) {
    // Lives until the end of the test and so holds its port while every case tries to take it.
    DevServerProcess first({"--config-port", "0", "--no-game", "--no-media"});
    ASSERT_TRUE(first.running());
    const std::string taken = std::to_string(first.port("config server"));
    // If the line was missing, port() would give 0, and the second server would be offered a free
    // port instead of a taken one.
    ASSERT_NE(taken, "0");
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    // The second case has a config port that can be bound and a voice port that can't. It shows
    // that nothing is announced until the later port is bound too.
    const Case cases[] = {
        {"config port", {"--config-port", taken, "--no-game", "--no-media"}},
        {"voice port after a free config port",
         {"--config-port", "0", "--no-game", "--voice-port", taken}},
        {"http game port",
         {"--no-config", "--no-media", "--game-port", "0", "--http-game-port", taken}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DevServerProcess second(c.args);
        EXPECT_FALSE(second.running());
        EXPECT_EQ(second.status(), 1);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(second.lines().empty()) << second.lines().front();
        EXPECT_NE(second.error().find(":" + taken), std::string::npos) << second.error();
        EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
    }
    // The first server still answers alone.
    httplib::Client config("127.0.0.1", first.port("config server"));
    auto answer = config.Get("/Plimo/config/init2_1.json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(DevServerToolTest, ATreeOfSeveralReleasesIsServedAtItsNewest) {
    TempTree tree;
    for (const char *v : {"1.0.2", "1.0.10", "1.0.9"})
        tree.write(std::string("out/server/config/asset_config") + v + ".json", "[]");
    // The suffix "1.x" is not a plain number sequence; the file must neither be chosen as the
    // newest nor keep the server from starting.
    tree.write("out/server/config/asset_config1.x.json", "[]");
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        const char *served;
    };
    // As text "1.0.9" sorts after "1.0.10", because '9' is greater than '1'. Compared part by part
    // as numbers, 10 is greater than 9, so 1.0.10 is the newest.
    const Case cases[] = {
        {"newest by number, not by text", {}, "1.0.10"},
        {"the release asked for", {"--version", "1.0.9"}, "1.0.9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--config-port", "0",         "--no-game",
                                      "--no-media",    "--content", tree.path("out")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        DevServerProcess server(args);
        ASSERT_TRUE(server.running()) << server.error();
        httplib::Client config("127.0.0.1", server.port("config server"));
        auto answer = config.Get("/Plimo/config/init2_1.json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        EXPECT_EQ(nlohmann::json::parse(answer->body)["Android"]["version"], c.served);
    }
}

TEST(DevServerToolTest, AReleaseBuiltIntoTheServedTreeIsAnnouncedAtOnceUnlessAVersionIsFixed) {
    TempTree tree;
    tree.write("out/server/config/asset_config1.0.1.json", "[]");
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        const char *before, *after;
    };
    const Case cases[] = {
        {"newest", {}, "1.0.1", "1.0.2"},
        {"fixed", {"--version", "1.0.1"}, "1.0.1", "1.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The round before left this release in the shared tree. It has to go before the server
        // starts, so that the release appears while the server runs; in the first round there is
        // nothing to remove, which is no error.
        std::filesystem::remove(tree.path("out/server/config/asset_config1.0.2.json"));
        std::vector<std::string> args{"--config-port", "0",         "--no-game",
                                      "--no-media",    "--content", tree.path("out")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        DevServerProcess server(args);
        ASSERT_TRUE(server.running()) << server.error();
        httplib::Client config("127.0.0.1", server.port("config server"));
        // Sends a new request at each call, so it shows what the server says at that moment. No
        // answer gives an empty string, which matches no expected version.
        auto announced = [&config]() -> std::string {
            auto answer = config.Get("/Plimo/config/init2_1.json");
            return answer ? nlohmann::json::parse(answer->body)["Android"]["version"] : "";
        };
        EXPECT_EQ(announced(), c.before);
        // The release is added under a running server and checked with no wait in between, so the
        // very next request must already reflect it.
        tree.write("out/server/config/asset_config1.0.2.json", "[]");
        EXPECT_EQ(announced(), c.after);
    }
}

TEST(DevServerToolTest, ContentAndConfigurationThatCannotBeServedAreRefusedWithAReason) {
    TempTree tree;
    tree.write("plain/readme.txt", "not a content tree");
    tree.write("out/server/config/asset_config1.0.1.json", "[]");
    const std::string badConfig = tree.write("bad.json", "{\n  \"pack_url\": \"x\",\n  oops\n}\n");
    // Valid JSON, but an array, so it passes the parser and has to be refused by a later check.
    const std::string listConfig = tree.write("list.json", "[1, 2]");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *reason;
    };
    const Case cases[] = {
        {"missing content folder", {"--content", tree.path("nothing")}, "no folder"},
        {"a folder velmor-pack did not write",
         {"--content", tree.path("plain")},
         "not a velmor-pack content tree"},
        {"a version the tree does not hold",
         {"--content", tree.path("out"), "--version", "1.0.2"},
         "holds no asset_config1.0.2.json (it holds 1.0.1)"},
        {"a configuration that does not parse", {"--config", badConfig}, "line 3, column 3"},
        {"a configuration that is not an object", {"--config", listConfig}, "not a JSON object"},
        {"a configuration file that is not there",
         {"--config", tree.path("none.json")},
         "cannot read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--config-port", "0", "--no-game", "--no-media"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DevServerProcess server(args);
        EXPECT_FALSE(server.running());
        EXPECT_EQ(server.status(), 1);
        EXPECT_TRUE(server.lines().empty());
        // Exactly one newline means that the reason is a single line, with no trace or second
        // message around it.
        EXPECT_EQ(std::count(server.error().begin(), server.error().end(), '\n'), 1)
            << server.error();
        EXPECT_EQ(server.error().rfind("velmor-devserver: ", 0), 0u) << server.error();
        EXPECT_NE(server.error().find(c.reason), std::string::npos) << server.error();
    }
}

} // namespace
