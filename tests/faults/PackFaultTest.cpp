// Faults while unpacking a pack archive: a truncated download, entries that climb out of the
// target, the disk filling up half-way through a file, and the process killed mid-unpack and
// started again. After each, every file in the target is either absent or whole, nothing lands
// outside the target, and a clean unpack afterwards restores everything.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/client/base/Logger.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "update/ArchiveBytes.h"
#include "update/FilePack20.h"

namespace velmor::faults {
namespace {

namespace fs = std::filesystem;
using client::FilePack20;
using client::PackMode;
using test::contiguous;
using test::readText;
using test::TempDir;
using test::writeText;

using Files = std::vector<std::pair<std::string, std::string>>;

// The character at i is the seed plus i * 7 modulo 61, so the pattern repeats only after 61
// characters, and two different seeds differ at each index. With seed 'a', index 9 gives 63 % 61 =
// 2, hence 'c'.
std::string filler(char seed, std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i * 7 % 61);
    return text;
}

// Every regular file below `dir`, relative to it.
std::vector<std::string> filesBelow(const fs::path &dir) {
    std::vector<std::string> names;
    // A target that was never created counts as empty; the iterator below would throw on a missing
    // folder.
    if (!fs::exists(dir))
        return names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), dir).string());
    // Directory order is unspecified, so the names are sorted, and callers must list the names
    // they expect in the same order: "c.txt" comes before "dir/b.bin".
    std::sort(names.begin(), names.end());
    return names;
}

// Each file in the target is one of the archive's, with exactly its content.
void expectOnlyWholeFiles(const fs::path &target, const Files &files) {
    // Files missing from the target pass here; callers pin down which names exist by comparing
    // filesBelow themselves.
    for (const auto &name : filesBelow(target)) {
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const auto &file) { return file.first == name; });
        // A failed ASSERT leaves this helper but not the calling test. It has to come before
        // it->second is read, because an unknown name leaves it at the end iterator.
        ASSERT_NE(it, files.end()) << "unexpected file " << name;
        std::string text = readText(target / name);
        // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the contents,
        // which run to 200 KB in the disk-full test.
        EXPECT_TRUE(text == it->second)
            << name << " is not whole: " << text.size() << " of " << it->second.size() << " bytes";
    }
}

// complete tells that the unpack ended, not that it succeeded: the tests expect it to be true for
// failed unpacks too, and only error tells the two apart.
struct Outcome {
    bool complete = false;
    std::string error;
};

// The pack object lives for this call only, so its end state is taken into the Outcome before it
// is destroyed.
Outcome unpack(const std::string &archive, const fs::path &target) {
    FilePack20 pack(archive, PackMode::Read);
    pack.UnPackFile(target.string());
    return {pack.Complete(), pack.Error()};
}

class PackFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        client::Logger::setLoggerPrint(
            [this](client::LoggerLevel, const std::string &line) { errors.push_back(line); });
    }
    // The callback holds this, so the logger has to let go of it before the fixture is destroyed.
    void TearDown() override { client::Logger::setLoggerPrint(nullptr); }

    TempDir root;
    std::vector<std::string> errors;
    // The sizes add up to 100 + 5000 + 300 = 5400 bytes. The truncation test relies on that sum
    // and on this order.
    const Files files{
        {"a.txt", filler('a', 100)}, {"dir/b.bin", filler('b', 5000)}, {"c.txt", filler('c', 300)}};
};

TEST_F(PackFaultTest, TruncatedPackWritesOnlyWholeFilesAndSaysSo) {
    std::string whole = contiguous(files);
    // The files' 5400 data bytes end the archive, so this is the offset at which the header and
    // entry table stop and the data starts.
    std::size_t table = whole.size() - 5400;
    struct Cut {
        std::size_t size;
        bool error;
        std::vector<std::string> written;
    };
    // written is in the sorted order of filesBelow. A cut at table + 2100 holds all 100 bytes of
    // a.txt but 2000 of the 5000 of dir/b.bin, so only a.txt may appear. One byte short leaves
    // c.txt with 299 of its 300 bytes.
    const Cut cuts[] = {
        {3, false, {}},                        // shorter than the header: an empty archive
        {10, true, {}},                        // inside the entry table
        {table, true, {}},                     // the table whole, no data at all
        {table + 100 + 2000, true, {"a.txt"}}, // inside the second file's data
        {whole.size() - 1, true, {"a.txt", "dir/b.bin"}}, // one byte short
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE("archive cut to " + std::to_string(cut.size) + " bytes");
        errors.clear();
        // Each cut gets its own target, so files written for one cut cannot count for the next.
        fs::path target = root.path() / ("t" + std::to_string(cut.size));
        writeText(root / "pack.bytes", whole.substr(0, cut.size));
        Outcome outcome = unpack(root / "pack.bytes", target);
        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(!outcome.error.empty(), cut.error) << outcome.error;
        EXPECT_EQ(errors.size(), cut.error ? 1u : 0u) << "a failed unpack is logged once";
        EXPECT_EQ(filesBelow(target), cut.written);
        expectOnlyWholeFiles(target, files);
    }
    // The whole download then unpacks everything.
    writeText(root / "pack.bytes", whole);
    // The target is the one the 3-byte cut was given, so this is also a retry in the same place.
    Outcome outcome = unpack(root / "pack.bytes", root.path() / "t3");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(filesBelow(root.path() / "t3"),
              (std::vector<std::string>{"a.txt", "c.txt", "dir/b.bin"}));
    expectOnlyWholeFiles(root.path() / "t3", files);
}

TEST_F(PackFaultTest, EntriesThatClimbOutOfTheTargetWriteNothingOutside) {
    // The target lies two levels below the root so that the climbing names still end up inside the
    // temporary folder, where they can be looked for: "sub/../../escape.txt" would land in pack/,
    // "../../outside/escape.txt" in outside/.
    fs::path target = root.path() / "pack" / "target";
    fs::path outside = root.path() / "outside";
    fs::create_directories(outside);
    const std::string names[] = {
        "../escape.txt",
        "sub/../../escape.txt",
        "../../outside/escape.txt",
        "./../escape.txt",
        (outside / "absolute.txt").string(),
    };
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        errors.clear();
        // The climbing entry sits between two harmless ones: ok.txt must be written, and the
        // absence of late.txt shows that the unpack stops at the bad entry.
        Files climbing{{"ok.txt", "fine"}, {name, "evil"}, {"late.txt", "never"}};
        writeText(root / "pack.bytes", contiguous(climbing));
        Outcome outcome = unpack(root / "pack.bytes", target);
        EXPECT_TRUE(outcome.complete);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(filesBelow(target), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(filesBelow(outside), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(root.path() / "pack" / "escape.txt"));
        EXPECT_FALSE(fs::exists(root.path() / "escape.txt"));
    }
}

TEST_F(PackFaultTest, DiskFullDuringUnpackLeavesNoShortFileAndARetryRestoresAll) {
    constexpr rlim_t LIMIT = 64 * 1024; // the largest file the "disk" takes
    // Only big.bin, at 204800 bytes, exceeds the limit of 65536. after.txt would fit, so its
    // absence later shows that the unpack stopped at the failure.
    Files content{{"small.txt", filler('s', 1000)},
                  {"big.bin", filler('B', 200 * 1024)},
                  {"after.txt", filler('z', 1000)}};
    writeText(root / "pack.bytes", contiguous(content));
    fs::path target = root.path() / "target";
    fs::path report = root.path() / "report.txt";
    // The limit is set in a child because it holds for a whole process; the parent stays free of
    // it for the retry.
    int status = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        rlimit limit{LIMIT, LIMIT};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child's memory is lost when it ends, so the outcome goes back through a file: one
        // character for complete, then the error text.
        Outcome outcome = unpack(root / "pack.bytes", target);
        // The report is smaller than the limit.
        writeText(report, std::string(outcome.complete ? "1" : "0") + outcome.error);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string result = readText(report);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result[0], '1') << "the unpack ends";
    EXPECT_GT(result.size(), 1u) << "and says why";
    EXPECT_EQ(filesBelow(target), std::vector<std::string>{"small.txt"})
        << "the file that did not fit is not left behind half written";
    expectOnlyWholeFiles(target, content);

    Outcome retry = unpack(root / "pack.bytes", target);
    EXPECT_EQ(retry.error, "");
    EXPECT_EQ(filesBelow(target), (std::vector<std::string>{"after.txt", "big.bin", "small.txt"}));
    expectOnlyWholeFiles(target, content);
}

TEST_F(PackFaultTest, KilledDuringUnpackThenRestartedUnpacksEverything) {
    constexpr int FILES = 300;
    constexpr int KILL_AFTER = 10; // files written before the kill
    Files content;
    for (int i = 0; i < FILES; ++i)
        content.emplace_back("f" + std::to_string(i), filler(char('A' + i % 26), 4096));
    writeText(root / "pack.bytes", contiguous(content));
    fs::path target = root.path() / "target";
    fs::create_directories(target);
    // The previous version of every file is there already.
    for (const auto &[name, text] : content)
        writeText(target / name, "old " + name);

    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the old files are written, so their closes are not counted, and
    // before the fork, so that none of the child's are missed.
    ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_CLOSE_WRITE), 0);
    pid_t pid = ::fork();
    // The child leaves through _exit, so it never returns into the test runner it was forked from.
    if (pid == 0) {
        unpack(root / "pack.bytes", target);
        ::_exit(0);
    }
    int seen = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    while (seen < KILL_AFTER) {
        ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // One read can return several events, each followed by a name of len bytes, so the step
        // varies and seen may pass KILL_AFTER.
        for (char *p = buffer; p < buffer + n;) {
            auto *event = reinterpret_cast<inotify_event *>(p);
            ++seen;
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(watch);
    // A child that had finished first would show a normal exit here, and the test would prove
    // nothing about an interrupted unpack.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the unpack was still running when it was killed";
    int fresh = 0;
    for (const auto &[name, text] : content)
        fresh += readText(target / name) == text;
    // With 10 closes seen, 9 files must have their new content, which leaves room for one closed
    // file that is not yet in place under its own name.
    EXPECT_GE(fresh, KILL_AFTER - 1);
    EXPECT_LT(fresh, FILES) << "the kill came in the middle of the unpack";

    // Restarted: a new unpack of the same archive over what the killed one left.
    Outcome restart = unpack(root / "pack.bytes", target);
    EXPECT_TRUE(restart.complete);
    EXPECT_EQ(restart.error, "");
    // The exact count also shows that no extra file of the killed run remains in the target.
    EXPECT_EQ(filesBelow(target).size(), static_cast<std::size_t>(FILES));
    int whole = 0;
    for (const auto &[name, text] : content)
        whole += readText(target / name) == text;
    EXPECT_EQ(whole, FILES) << "every file has the new content after the restart";
}

} // namespace
} // namespace velmor::faults
