/*
 * Checks the helpers in Files: which names and relative paths they accept, and how replace(),
 * readWhole() and writeAll() deal with existing files, links, limits and failures. The name checks
 * run over tables of cases, with isPlainName() for a single component and isInside() and
 * resolveInside() for paths of several. The replace() tests work in a TempDir and read back
 * through readFile(), which does not use Files, so an error in readWhole() cannot mask one in
 * replace().
 */
#include "engine/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace velmor::engine {
namespace {

namespace fs = std::filesystem;
using velmor::test::TempDir;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FilesTest, ResolveInsideAcceptsOnlyNamesBelowTheFolder) {
    struct Case {
        const char *name;
        // A std::string and not a C string, so that the case with a zero byte keeps all three of
        // its bytes.
        std::string relative;
        bool inside;
    };
    // Each component is judged by itself, not just the place where the path ends: "./a.txt" would
    // stay in the folder and is still refused. Dots matter only when they are the whole component,
    // so "a..b/..c" passes.
    const Case cases[] = {
        {"plain file", "a.txt", true},
        {"nested", "lua/game/main.lua", true},
        {"dots inside a name", "a..b/..c", true},
        {"empty", "", false},
        {"the folder itself", ".", false},
        {"parent", "..", false},
        {"climbing", "../../../../../..", false},
        {"climbing from below", "a/../../b", false},
        {"current component", "./a.txt", false},
        {"absolute", "/etc/passwd", false},
        {"backslash separator", "a\\..\\..\\b", false},
        {"empty component", "a//b", false},
        {"trailing separator", "a/", false},
        {"NUL byte", std::string("a\0b", 3), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = Files::resolveInside("/base", c.relative);
        ASSERT_EQ(resolved.has_value(), c.inside);
        if (c.inside) {
            EXPECT_EQ(*resolved, fs::path("/base") / c.relative);
        }
    }
}

TEST(FilesTest, PlainNameIsOneComponent) {
    EXPECT_TRUE(Files::isPlainName("uid_7.jpg"));
    EXPECT_FALSE(Files::isPlainName("a/b"));
    EXPECT_FALSE(Files::isPlainName(".."));
    EXPECT_FALSE(Files::isPlainName(""));
}

TEST(FilesTest, NamesFromScriptsArePlainNames) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"12345", true}, {"settings.txt", true}, {"..x", true},   {"x..", true},
        {"", false},     {".", false},           {"..", false},   {"../x", false},
        {"a/b", false},  {"a\\b", false},        {"/etc", false}, {std::string("a\0b", 3), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Files::isPlainName(c.name), c.ok);
    }
}

TEST(FilesTest, PathsFromScriptsStayInside) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"share.jpg", true},    {"pics/share.jpg", true}, {"", false},
        {"/tmp/x.jpg", false},  {"../x.jpg", false},      {"pics/../../x.jpg", false},
        {"pics//x.jpg", false}, {"pics/", false},         {"./x.jpg", false},
        {"\\x.jpg", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Files::isInside(c.path), c.ok);
    }
}

TEST(FilesTest, ReplaceLeavesTheNewBytesAndNoTemporary) {
    // The levels must all give the same visible result, so one body runs for each, in a new
    // folder.
    for (auto durability :
         {Files::Durability::Atomic, Files::Durability::Flushed, Files::Durability::Synced}) {
        TempDir dir;
        fs::path target = dir.path() / "nested" / "version.txt";
        // The folder "nested" does not exist yet, so this call has to create it; the next one
        // meets an existing file.
        ASSERT_TRUE(Files::replace(target, std::string_view("1.0.0"), durability));
        ASSERT_TRUE(Files::replace(target, std::string_view("1.0.1"), durability));
        EXPECT_EQ(readFile(target), "1.0.1");
        // Just the target is left in the folder, so no temporary file remains from either call.
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
    }
}

TEST(FilesTest, FailedReplaceKeepsTheOldFile) {
    TempDir dir;
    fs::path target = dir.path() / "kept.txt";
    ASSERT_TRUE(Files::replace(target, std::string_view("old"), Files::Durability::Atomic));
    // A folder standing where the target's parent should be makes the write fail.
    fs::path blocked = dir.path() / "kept.txt" / "child";
    // "kept.txt" is a regular file, so nothing can be created below it. The call must return false
    // and leave that file's content alone.
    EXPECT_FALSE(Files::replace(blocked, std::string_view("new"), Files::Durability::Atomic));
    EXPECT_EQ(readFile(target), "old");
}

TEST(FilesTest, ReplaceSwapsAPlantedLinkInsteadOfWritingThroughIt) {
    TempDir dir;
    fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "untouched";
    fs::path target = dir.path() / "file.txt";
    fs::create_symlink(outside, target);
    // The link itself is replaced by a regular file. Writing through it would have changed
    // outside.txt.
    ASSERT_TRUE(Files::replace(target, std::string_view("ok"), Files::Durability::Atomic));
    EXPECT_EQ(readFile(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readFile(target), "ok");
}

TEST(FilesTest, ReadWholeHonoursItsLimit) {
    TempDir dir;
    fs::path file = dir.path() / "data.bin";
    std::string bytes(1000, 'x');
    // A zero byte in the middle would cut the data short if it were handled as a C string.
    bytes[10] = '\0';
    ASSERT_TRUE(Files::replace(file, bytes, Files::Durability::Atomic));
    EXPECT_EQ(Files::readWhole(file), bytes);
    // The limit is inclusive: 1000 bytes pass a limit of 1000, while 999 gives no value at all
    // instead of the first 999 bytes.
    EXPECT_EQ(Files::readWhole(file, 1000), bytes);
    EXPECT_FALSE(Files::readWhole(file, 999).has_value());
    EXPECT_FALSE(Files::readWhole(dir.path() / "missing").has_value());
    // A folder gives no value, just like a missing file.
    EXPECT_FALSE(Files::readWhole(dir.path()).has_value());
}

TEST(FilesTest, WriteAllWritesEveryByteThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Small enough for the pipe's buffer on Linux, so the write returns although nothing has been
    // read yet.
    std::string bytes(4096, 'v');
    ASSERT_TRUE(Files::writeAll(fds[1], bytes));
    ::close(fds[1]);
    // Twice the size written, so surplus bytes would show in the count.
    std::string got(8192, '\0');
    ssize_t n = ::read(fds[0], got.data(), got.size());
    ::close(fds[0]);
    EXPECT_EQ(n, 4096);
    // An invalid descriptor is reported as false.
    EXPECT_FALSE(Files::writeAll(-1, bytes));
}

} // namespace
} // namespace velmor::engine
