/*
 * Calls the bundle command in process with a made-up argument list and judges it by exit status,
 * captured output and the bundle it leaves behind. The fixture gives each test a fresh temporary
 * directory with a small text tree, a sound file and a broken picture. Bundles that were written
 * are opened again with BundleFile, and also through the command's own --list.
 */
#include "pack/BundleCommand.h"

#include "engine/BundleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using velmor::engine::BundleAssetKind;
using velmor::engine::BundleFile;

struct Result {
    int status;
    std::string out, err;
};

// The command name goes in front before any pointer is taken, because argv points into the strings
// of args and an insertion would move them.
Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "bundle");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runBundleCommand(static_cast<int>(argv.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    // Both captures have to be closed on each run: GoogleTest allows one capturer per stream, so
    // one left open would abort the next call.
    return {status, out, testing::internal::GetCapturedStderr()};
}

class BundleCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; remove_all clears what
        // an earlier process with the same id may have left.
        _dir = fs::temp_directory_path() / ("velmor-bundlecmd-" + std::to_string(::getpid()));
        fs::remove_all(_dir);
        fs::create_directories(_dir / "ui" / "sub");
        write("ui/a_fui.bytes", "descriptor");
        write("ui/sub/b.txt", "bee");
        // The length is given because the literal holds zero bytes; without it the string would
        // stop after "RIFF". 4 + 4 + 8 makes 16, the size --list shows later.
        write("click.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16));
        write("bad.png", "not a picture");
    }
    void TearDown() override { fs::remove_all(_dir); }
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(_dir / rel, std::ios::binary) << text;
    }
    std::string p(const std::string &rel) const { return (_dir / rel).string(); }

    fs::path _dir;
};

TEST_F(BundleCommandTest, WritesFilesAndDirectoriesWithTheirOptions) {
    Result r = run({p("out.bundle"), "--compress", "--no-preload", p("click.wav"), p("ui"),
                    "--name", "renamed", "--type", "template", p("ui/sub/b.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("bundle: wrote "), std::string::npos);
    EXPECT_NE(r.out.find("(4 assets, "), std::string::npos) << r.out;

    std::string error;
    auto file = BundleFile::open(p("out.bundle"), error);
    ASSERT_TRUE(file) << error;
    // b.txt goes in twice without clashing: as "sub/b.txt" from the directory, named relative to
    // it, and as "renamed" through --name.
    ASSERT_EQ(file->entries().size(), 4u);
    EXPECT_EQ(file->entries()[0].name, "click.wav");
    EXPECT_FALSE(file->entries()[0].preloadsAudio());
    EXPECT_EQ(file->entries()[1].name, "a_fui.bytes");
    EXPECT_EQ(file->entries()[2].name, "sub/b.txt");
    EXPECT_EQ(file->entries()[2].kind, BundleAssetKind::TextAsset);
    const auto *renamed = file->find("renamed");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->kind, BundleAssetKind::ObjectTemplate);
    auto bytes = file->read(*renamed, error);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bee");

    Result list = run({"--list", p("out.bundle")});
    EXPECT_EQ(list.status, 0);
    // Lists entries in the order of the arguments, with the directory's files in its place. Sizes
    // are those of the input files, even though the bundle was written with --compress.
    EXPECT_EQ(list.out, "click.wav audio 16\n"
                        "a_fui.bytes text 10\n"
                        "sub/b.txt text 3\n"
                        "renamed template 3\n");
}

TEST_F(BundleCommandTest, ReportsErrorsWithOneLineAndNoOutput) {
    // Status 2 stands for a command line that cannot be understood, 1 for a well-formed one whose
    // files cannot be used.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *reason;
    } cases[] = {
        {"no arguments", {}, 2, "missing OUT"},
        {"no input", {p("o.bundle")}, 2, "no INPUT given"},
        {"unknown option", {p("o.bundle"), "--fast", p("click.wav")}, 2, "unknown option"},
        {"unknown kind", {p("o.bundle"), "--type", "movie", p("click.wav")}, 2, "unknown kind"},
        {"dangling option", {p("o.bundle"), p("click.wav"), "--name"}, 2, "needs a value"},
        {"missing input", {p("o.bundle"), p("nope.txt")}, 1, "no such file"},
        {"bad texture", {p("o.bundle"), p("bad.png")}, 1, "PNG or JPEG"},
        {"duplicate", {p("o.bundle"), p("click.wav"), p("click.wav")}, 1, "duplicate asset"},
        {"list of a missing bundle", {"--list", p("none.bundle")}, 1, "no such file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        // Checked for each case, including those that fail on a later input: the duplicate shows
        // only at the second click.wav, and still no bundle may be left.
        EXPECT_FALSE(fs::exists(p("o.bundle")));
    }
}

TEST_F(BundleCommandTest, HelpDescribesTheCommand) {
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: velmor-pack bundle OUT"), std::string::npos);
}

} // namespace
