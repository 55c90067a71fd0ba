// The content tree of `velmor-pack content` served as plain files by nginx, started by the test
// on loopback with its own configuration in the test's folder: a first start, a hot update, a
// download resumed after the shell was killed in the middle of it, and a signed install, each
// by velmor-shell itself. Skipped, saying so, when nginx is not installed.
#include "BootFixture.h"
#include "support/ChildProcess.h"

#include "support/Loopback.h"
#include "support/Wait.h"
#include "update/ContentSignature.h"
#include "update/UpdateFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <thread>

namespace velmor::test {
namespace {

// Runs velmor-shell as a child process against a real nginx and judges the result by the shell's
// output, nginx's access log and the files in the pack directory. SetUp() writes the
// configuration, starts nginx and waits for its port. A test then calls release() to build a
// version into the served tree, useBuiltin() to set what the application already carries, and
// starts a shell. The served folder stays the same, so a second release() is picked up without
// restarting nginx.
constexpr const char *NGINX = "/usr/sbin/nginx";
// Archives go out at this pace, so that a shell can be killed in the middle of one.
constexpr const char *ARCHIVE_RATE = "4m";

class NginxHostingTest : public BootFixture {
protected:
    // GoogleTest calls TearDown() even after a skip here, when `nginx` is still null.
    void SetUp() override {
        if (::access(NGINX, X_OK) != 0)
            GTEST_SKIP() << NGINX << " is not installed (./run setup installs nginx-light)";
        BootFixture::SetUp();
        // Chosen before anything is written, since the same port goes into nginx's listen line,
        // the pack URL of each release and the shell's command line.
        port = freeLoopbackPort();
        site = content / "server";
        // nginx creates the last folder of each temp path itself but not its parents, so tmp has
        // to exist before it starts.
        fs::create_directories(dir / "nginx/tmp");
        const std::string d = (dir / "nginx").string();
        // With daemon and master_process off, nginx stays one foreground process, the very one
        // that ChildProcess holds and kills. Pid file, logs and temp folders all lie in the test's
        // folder, so no system path needs to be writable. The user line is written only for root,
        // as nginx ignores it with a warning otherwise. The order of fields in log_format is what
        // hasStatus() and the range check rely on.
        writeFile(
            dir / "nginx/nginx.conf",
            std::string(::geteuid() == 0 ? "user root;\n" : "") +
                "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                "/error.log;\nevents {}\nhttp {\n"
                "  log_format plain '$request_uri $status $body_bytes_sent \"$http_range\"';\n"
                "  access_log " +
                d +
                "/access.log plain;\n"
                "  client_body_temp_path " +
                d +
                "/tmp/body;\n"
                "  proxy_temp_path " +
                d +
                "/tmp/proxy;\n"
                "  fastcgi_temp_path " +
                d +
                "/tmp/fastcgi;\n"
                "  uwsgi_temp_path " +
                d +
                "/tmp/uwsgi;\n"
                "  scgi_temp_path " +
                d +
                "/tmp/scgi;\n"
                "  types { application/json json; }\n"
                "  default_type application/octet-stream;\n"
                "  server {\n"
                "    listen 127.0.0.1:" +
                std::to_string(port) +
                ";\n"
                "    root " +
                site.string() +
                ";\n"
                "    location ~ \\.bytes$ { limit_rate " +
                ARCHIVE_RATE +
                "; }\n"
                "  }\n}\n");
        nginx = std::make_unique<ChildProcess>(
            std::vector<std::string>{NGINX, "-p", d, "-c", (dir / "nginx/nginx.conf").string()});
        // A started process does not listen yet; without this wait the first shell could be
        // refused. On a timeout nginx's own error log is shown.
        ASSERT_TRUE(test::waitUntil([&] { return acceptsOnLoopback(port); },
                                    std::chrono::seconds(10), std::chrono::milliseconds(10)))
            << readFile(dir / "nginx/error.log");
        // Scripts and a pack of incompressible bytes big enough to take seconds at the rate.
        std::string noise(6 << 20, '\0');
        // The fixed seed gives the same bytes on every run. Noise does not shrink when packed, so
        // the archive stays near 6 MiB and takes about a second and a half at 4 MiB a second.
        std::mt19937 random(7);
        for (char &c : noise)
            c = static_cast<char>(random());
        writeFile(source / "big/noise.bin", noise);
    }
    void TearDown() override {
        nginx.reset(); // SIGKILL: a single-process nginx leaves nothing behind
        BootFixture::TearDown();
    }

    // Builds release `version` into the tree nginx serves; the scripts print the version.
    void release(const std::string &version, const std::string &signKey = {}) {
        // The printed version tells which release really ran, and Quit() lets the shell end by
        // itself, so that wait() can check for exit code 0.
        writeFile(source / "game/lua/Main.lua", "function Main() print('Main ran " + version +
                                                    "'); Engine.Application.Quit() end\n");
        writeFile(source / "game/title.txt", "Velmor " + version);
        pack::ContentOptions options;
        options.source = source.string();
        options.version = version;
        options.out = content.string();
        options.packUrl = "http://127.0.0.1:" + std::to_string(port);
        options.signKey = signKey;
        pack::buildContent(options);
    }

    std::vector<std::string> shell(const std::string &extraSettings = {}) {
        return shellCommand(port, 60, extraSettings);
    }

    // nginx's access log: one line per request, "URI STATUS BYTES "RANGE"".
    std::vector<std::string> accessLog(const std::string &uriPart) const {
        // The log is read afresh on each call and covers all shells of the test so far, in the
        // order in which nginx finished their requests.
        std::vector<std::string> lines;
        std::istringstream in(readFile(dir / "nginx/access.log"));
        for (std::string line; std::getline(in, line);)
            if (line.find(uriPart) != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // The blanks on both sides keep "200" from matching inside a longer number such as 52000.
    static bool hasStatus(const std::vector<std::string> &lines, const std::string &status) {
        for (const auto &line : lines)
            if (line.find(" " + status + " ") != std::string::npos)
                return true;
        return false;
    }

    int port = 0;
    fs::path site;
    std::unique_ptr<ChildProcess> nginx;
};

TEST_F(NginxHostingTest, FirstStartThenAHotUpdateFromPlainFiles) {
    release("1.0.1");
    useBuiltin("1.0.0"); // the application was built before 1.0.1: every pack downloads
    {
        ChildProcess first(shell());
        ASSERT_TRUE(first.waitForLine("Main ran 1.0.1", std::chrono::seconds(60))) << first.out();
        EXPECT_EQ(first.wait(), 0);
    }
    EXPECT_TRUE(hasStatus(accessLog("/Plimo/config/init2_1.json"), "200"));
    EXPECT_TRUE(hasStatus(accessLog("/Android/base/big/asset_pack1.0.1.bytes"), "200"));
    EXPECT_EQ(readFile(packPath() + "base/game/version.txt"), "1.0.1");

    // Goes into the tree nginx is already serving. The first shell has ended by now, so every
    // 1.0.2 request in the log comes from the second one.
    release("1.0.2");
    ChildProcess second(shell());
    ASSERT_TRUE(second.waitForLine("Main ran 1.0.2", std::chrono::seconds(60))) << second.out();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(hasStatus(accessLog("/config/asset_config1.0.2.json"), "200"));
    for (const char *pack : {"big", "game"}) {
        SCOPED_TRACE(pack);
        EXPECT_TRUE(hasStatus(
            accessLog(std::string("/Android/base/") + pack + "/asset_pack1.0.2.bytes"), "200"));
        EXPECT_EQ(readFile(packPath() + "base/" + pack + "/version.txt"), "1.0.2");
    }
    // value_or("") turns a missing file into a failed comparison instead of an exception.
    EXPECT_EQ(UpdateFiles::readText(packPath() + "version.txt").value_or(""), "1.0.2");
}

TEST_F(NginxHostingTest, AShellKilledMidDownloadResumesWithARangeRequest) {
    release("1.0.1");
    useBuiltin("1.0.0");
    const std::string partial = packPath() + Hotupdate::PARTIAL_FILE;
    const std::string archive = "/Android/base/big/asset_pack1.0.1.bytes";
    uint64_t cutAt = 0;
    {
        ChildProcess first(shell());
        // Packs download in name order: "big" comes first.
        std::error_code ec;
        // Waits for at least 2 MiB on disk. While the file does not exist file_size() sets `ec`
        // and returns the largest possible value, so without !ec a missing file would count as big
        // enough.
        test::waitUntil([&] { return fs::file_size(partial, ec) >= (2u << 20) && !ec; },
                        std::chrono::seconds(30), std::chrono::milliseconds(5));
        first.kill();
        first.wait();
        // Measured only after the process is gone, since it may have written more between the last
        // poll and the kill.
        cutAt = fs::file_size(partial, ec);
        ASSERT_FALSE(ec) << "no partial download to resume";
    }
    // `archive` begins with a slash, and appending an absolute path would replace `site`
    // altogether; substr(1) makes it relative.
    const uint64_t whole = fs::file_size(site / archive.substr(1));
    ASSERT_LT(cutAt, whole) << "killed in the middle of the download";
    EXPECT_FALSE(fs::exists(packPath() + "base/big/version.txt"));

    ChildProcess again(shell());
    ASSERT_TRUE(again.waitForLine("Main ran 1.0.1", std::chrono::seconds(60))) << again.out();
    EXPECT_EQ(again.wait(), 0);
    auto lines = accessLog(archive);
    // Exactly two requests: the one that was cut off and the one that resumed it.
    ASSERT_EQ(lines.size(), 2u) << readFile(dir / "nginx/access.log");
    // The resumed request asks for the missing rest only. With a whole of 6300000 bytes cut at
    // 2100000, the line must contain: 206 4200000 "bytes=2100000-".
    EXPECT_NE(lines[1].find(" 206 " + std::to_string(whole - cutAt) +
                            " \"bytes=" + std::to_string(cutAt) + "-\""),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(readFile(packPath() + "base/big/version.txt"), "1.0.1");
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(NginxHostingTest, ASignedReleaseInstallsAndAnUnsignedListInstallsNothing) {
    auto key = ContentSignature::generate();
    // The packer takes the key as a file path, so the private half is written out; the shell gets
    // only the public half.
    writeFile(dir / "release.key", ContentSignature::privateKeyPem(key));
    // Begins with a comma because it is added behind other members of the shell's JSON settings.
    const std::string trust =
        ", \"content_public_key\": \"" + ContentSignature::publicKeyText(key) + "\"";
    release("1.0.1", (dir / "release.key").string());
    useBuiltin("1.0.0");
    // Only the list's signature is taken away. The configuration keeps its own, so the shell gets
    // as far as the list and the refusal is due to that alone.
    const fs::path listSig = site / "config/asset_config1.0.1.json.sig";
    const std::string signature = readFile(listSig);
    fs::remove(listSig);
    {
        ChildProcess refused(shell(trust));
        ASSERT_TRUE(refused.waitForLine(std::string("update: tip ") + VerCheck::TIP_LIST_FAILED,
                                        std::chrono::seconds(60)))
            << refused.out();
        // Main never ran, so nothing calls Quit(); the shell has to be ended from here.
        refused.kill();
        refused.wait();
    }
    EXPECT_TRUE(hasStatus(accessLog("/config/asset_config1.0.1.json.sig"), "404"));
    EXPECT_TRUE(accessLog("/Android/").empty()) << "nothing fetched for an unsigned list";
    EXPECT_FALSE(fs::exists(packPath() + "version.txt"));

    // The list itself was not touched, so the saved signature still fits it.
    writeFile(listSig, signature);
    ChildProcess installed(shell(trust));
    ASSERT_TRUE(installed.waitForLine("Main ran 1.0.1", std::chrono::seconds(60)))
        << installed.out();
    EXPECT_EQ(installed.wait(), 0);
    EXPECT_TRUE(hasStatus(accessLog("/Plimo/config/init2_1.json.sig"), "200"));
    EXPECT_TRUE(hasStatus(accessLog("/config/asset_config1.0.1.json.sig"), "200"));
    EXPECT_EQ(readFile(packPath() + "asset_config1.0.1.json.sig"), signature);
    EXPECT_EQ(readFile(packPath() + "base/game/version.txt"), "1.0.1");
}

} // namespace
} // namespace velmor::test
