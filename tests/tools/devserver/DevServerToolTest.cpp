// Runs the real velmor-devserver on free loopback ports and talks to the servers it announces.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The announced lines ("<what> listening on HOST:PORT", "voice upload URL", ...) by their prefix.
class DevServerProcess {
public:
    DevServerProcess() {
        int out[2];
        if (pipe(out) != 0)
            return;
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::string bin = std::string(VELMOR_BIN_DIR) + "/velmor-devserver";
            execl(bin.c_str(), bin.c_str(), "--config-port", "0", "--game-port", "0",
                  "--http-game-port", "0", "--seconds", "30", nullptr);
            _exit(127);
        }
        close(out[1]);
        _out = fdopen(out[0], "r");
        char line[512];
        while (_out && fgets(line, sizeof line, _out)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            _lines.push_back(text);
            if (text.rfind("http game server listening on ", 0) == 0)
                break;
        }
    }
    ~DevServerProcess() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        if (_out)
            fclose(_out);
    }

    std::string after(const std::string &prefix) const {
        for (const auto &line : _lines)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return {};
    }
    int port(const std::string &what) const {
        std::string address = after(what + " listening on ");
        auto colon = address.rfind(':');
        return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
    }

private:
    pid_t _pid = -1;
    FILE *_out = nullptr;
    std::vector<std::string> _lines;
};

std::string pathOf(const std::string &url) {
    auto slash = url.find('/', url.find("//") + 2);
    return url.substr(slash);
}

TEST(DevServerToolTest, TheInitConfigurationNamesTheVoiceServerItStarted) {
    DevServerProcess server;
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
    const std::string bytes("\x01\x02\x00\xff voice", 10);
    httplib::MultipartFormDataItems form = {
        {"name", "12345desk1u7", "", ""},
        {"post", bytes, "12345desk1u7", "application/octet-stream"},
    };
    auto posted = voice.Post(pathOf(server.after("voice upload ")).c_str(), form);
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200);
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
    ASSERT_GE(answer->body.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(answer->body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(answer->body[1]), 0xD8);
}

} // namespace
