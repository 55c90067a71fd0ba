/*
 * Checks FileManager's static helpers: path and text functions by plain comparison, file and
 * folder functions against real files in a TempDir that each such test makes for itself. Failures
 * are observed through return values, through the lines held by LogCapture and through the static
 * failure hook, which HookRecorder replaces for one test. That hook is shared by the whole
 * process, so a recorder has to be gone before another test installs its own. CopyFile is checked
 * for an exception instead.
 */
#include "update/FileManager.h"

#include "log/Log.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace velmor {
namespace {

using test::LogCapture;
using test::readText;
using test::TempDir;
using test::writeText;

std::vector<uint8_t> bytesOf(const std::string &text) {
    return {text.begin(), text.end()};
}

// Records the failure hook's calls for one test and restores the do-nothing hook after it.
class HookRecorder {
public:
    // The hook captures this, so the recorder must stay at one address and outlive the calls it
    // records; a copy would leave the hook filling the first object's list.
    HookRecorder() {
        FileManager::s_delegateOnOperateFileFail = [this](const std::string &path,
                                                          enFileOperation operation) {
            calls.emplace_back(path, operation);
        };
    }
    // Without this reset the static hook would keep a pointer to a destroyed recorder, and a
    // failing write in a later test would append to it.
    ~HookRecorder() { FileManager::s_delegateOnOperateFileFail = {}; }
    std::vector<std::pair<std::string, enFileOperation>> calls;
};

// EraseExtension cuts at the last dot even when a slash follows it, so "a.b/c" becomes "a". A dot
// or slash at index 0 counts as not found, which is why ".hidden" and "/file" come back unchanged.
TEST(FileManagerTest, PathStringHelpers) {
    struct Case {
        const char *name;
        std::string actual, expected;
    };
    // Double slashes are collapsed in a single left-to-right pass: "a/" and "/b" join to "a///b",
    // whose first pair becomes one slash, leaving "a//b". Four slashes are two pairs and also
    // leave two. Two backslashes stay double because the collapse comes before backslashes turn
    // into slashes.
    const Case cases[] = {
        {"combine collapses one pass", FileManager::CombinePath("a/", "/b"), "a//b"},
        {"combine backslash", FileManager::CombinePath("C:\\x", "y"), "C:/x/y"},
        {"combine plain", FileManager::CombinePath("a", "b"), "a/b"},
        {"replace triple slash", FileManager::ReplacePathSymbol("a///b"), "a//b"},
        {"replace four slashes", FileManager::ReplacePathSymbol("a////b"), "a//b"},
        {"two backslashes stay double", FileManager::ReplacePathSymbol("a\\\\b"), "a//b"},
        {"combine one value", FileManager::CombinePaths({"a"}), "a/"},
        {"combine no value", FileManager::CombinePaths({}), ""},
        {"combine three", FileManager::CombinePaths({"a", "b", "c.txt"}), "a/b/c.txt"},
        {"erase dot in folder", FileManager::EraseExtension("a.b/c"), "a"},
        {"erase hidden", FileManager::EraseExtension(".hidden"), ".hidden"},
        {"erase plain", FileManager::EraseExtension("dir/file.txt"), "dir/file"},
        {"erase none", FileManager::EraseExtension("file"), "file"},
        {"extension", FileManager::GetExtension("file.txt"), ".txt"},
        {"extension trailing dot", FileManager::GetExtension("file."), ""},
        {"extension leading dot only", FileManager::GetExtension(".hidden"), ""},
        {"extension none", FileManager::GetExtension("file"), ""},
        {"full name", FileManager::GetFullName("dir/file"), "file"},
        {"full name leading slash only", FileManager::GetFullName("/file"), "/file"},
        {"full name none", FileManager::GetFullName("file"), "file"},
        {"directory", FileManager::GetFullDirectory("a/b/c.txt"), "a/b"},
        {"directory of bare name", FileManager::GetFullDirectory("c.txt"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(FileManagerTest, DirectoryHierarchyKeepsEmptyPieces) {
    std::vector<std::string> pieces{"kept"};
    // Pieces are appended, so "kept" stays in front, and the trailing slash yields a last, empty
    // piece.
    FileManager::GetAllDirectoryHierarchyByPath("a/b/", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b", ""}));
    pieces.clear();
    FileManager::GetAllDirectoryHierarchyByPath("/a", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"", "a"}));
}

TEST(FileManagerTest, StringSplitTrimsThenSplitsAtEveryListedCharacter) {
    std::vector<std::string> pieces;
    // Trimming strips the outer spaces and the newline first, leaving "a,b;;c". Each character of
    // the second argument separates by itself, so the two semicolons enclose an empty piece, which
    // is kept.
    FileManager::StringSplit("  a,b;;c \n", ",;",
                             [&](const std::vector<std::string> &p) { pieces = p; });
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "", "c"}));
    FileManager::StringSplit("x", ",", nullptr); // no callback: nothing to call, no failure
}

TEST(FileManagerTest, EncryptXorsWithAllKeyBytes) {
    std::vector<uint8_t> original = bytesOf("hello, pack");
    auto data = original;
    EXPECT_EQ(&FileManager::Encrypt(data, ""), &data);
    EXPECT_EQ(data, original) << "an empty key changes nothing";

    // The key is folded into one byte that is applied to each data byte: 0x6b ^ 0x65 ^ 0x79 ^ 0x21
    // is 0x56, so 'h' (0x68) becomes 0x3e. XOR is commutative, so a reordered key gives the same
    // result.
    auto a = original, b = original;
    FileManager::Encrypt(a, "key!");
    FileManager::Encrypt(b, "!yke");
    EXPECT_EQ(a, b) << "the order of the key bytes does not matter";
    // Guards the comparison above: if Encrypt did nothing, both copies would be equal without
    // proving anything.
    EXPECT_NE(a, original);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], original[i] ^ ('k' ^ 'e' ^ 'y' ^ '!'));
    FileManager::Encrypt(a, "key!");
    EXPECT_EQ(a, original) << "applying the same key twice restores the data";
}

TEST(FileManagerTest, Md5TextForm) {
    // The explicit string_view picks the text overload and bytesOf the one for byte vectors; equal
    // bytes must give the same lower-case hex digest in both.
    EXPECT_EQ(FileManager::GetMd5(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(FileManager::GetMd5(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(FileManager::GetMd5(bytesOf("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(FileManager::GetMd5(std::string_view("\xe7\x89\x88")),
              "47595ba3562ede817b40287d907c3d40");
}

TEST(FileManagerTest, FileMd5) {
    TempDir dir;
    LogCapture log;
    writeText(dir / "abc", "abc");
    writeText(dir / "empty", "");
    EXPECT_EQ(FileManager::GetFileMd5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(FileManager::GetFileMd5(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    // A missing file gives an empty string, not the digest of empty content, so a caller can tell
    // the two apart.
    EXPECT_EQ(FileManager::GetFileMd5(dir / "missing"), "");
}

TEST(FileManagerTest, WriteAndReadWholeFiles) {
    TempDir dir;
    LogCapture log;
    std::string path = dir / "data.bin";
    ASSERT_TRUE(FileManager::WriteFile(path, bytesOf("first, longer")));
    // The second text is shorter, so a write without truncation would leave "second longer" in the
    // file.
    ASSERT_TRUE(FileManager::WriteFile(path, bytesOf("second")));
    EXPECT_EQ(readText(path), "second") << "the whole form truncates";
    EXPECT_EQ(FileManager::ReadFile(path), bytesOf("second"));
    EXPECT_EQ(FileManager::GetFileLength(path), 6);
    EXPECT_EQ(FileManager::GetFileLength(dir / "missing"), 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(FileManagerTest, ReadFileGivesNothingForEmptyOrMissingFiles) {
    TempDir dir;
    LogCapture log;
    writeText(dir / "empty", "");
    // Empty and missing files both come back as no value; only the log separates them, since the
    // empty file leaves no line.
    EXPECT_FALSE(FileManager::ReadFile(dir / "empty").has_value());
    EXPECT_TRUE(log.lines.empty());

    std::string missing = dir / "missing";
    EXPECT_FALSE(FileManager::ReadFile(missing).has_value());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].type, engine::LogType::Error);
    // Through the Log facade: its error tag and colour around the text.
    const std::string &line = log.lines[0].text;
    EXPECT_NE(line.find(" [Error] file path is not exit :" + missing + "</color>"),
              std::string::npos)
        << line;
    // With start position 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(line.rfind(std::string("<color=") + Log::colorOf(Log::error) + ">", 0), 0u) << line;
}

TEST(FileManagerTest, PartialWriteKeepsTheRestOfTheFile) {
    TempDir dir;
    std::string path = dir / "five";
    writeText(path, "abcde");
    // Offset 1 and length 2 select from the data, not from the file: "YZ" is taken out of "XYZW"
    // and lands at the file's start, so "cde" remains.
    ASSERT_TRUE(FileManager::WriteFile(path, bytesOf("XYZW"), 1, 2));
    EXPECT_EQ(readText(path), "YZcde");
    ASSERT_TRUE(FileManager::WriteFile(dir / "new", bytesOf("12"), 0, 2));
    EXPECT_EQ(readText(dir / "new"), "12") << "a missing file is created";
}

TEST(FileManagerTest, FailedWriteLogsOnceCallsHookAndRemovesTheFile) {
    TempDir dir;
    LogCapture log;
    HookRecorder hook;
    std::string path = dir / "five";
    // The file exists beforehand, so the check below proves that a failed write also removes
    // earlier content, not just a file it created itself.
    writeText(path, "abcde");
    // The range lies outside the data: every attempt fails after the file was opened.
    EXPECT_FALSE(FileManager::WriteFile(path, bytesOf("XY"), 1, 5));
    EXPECT_FALSE(fs::exists(path)) << "a write that failed for good deletes the file";
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].first, path);
    EXPECT_EQ(hook.calls[0].second, enFileOperation::WriteFile);
    ASSERT_EQ(log.lines.size(), 1u);
    // This failure is logged with type Log, unlike ReadFile's missing file, which is logged as
    // Error.
    EXPECT_EQ(log.lines[0].type, engine::LogType::Log);
    EXPECT_EQ(log.lines[0].text.rfind("Write File " + path + " Error! Exception = ", 0), 0u)
        << log.lines[0].text;
}

TEST(FileManagerTest, FailedCreateDirectoryReportsThroughHook) {
    TempDir dir;
    LogCapture log;
    HookRecorder hook;
    // A regular file in the place of a parent folder makes the creation fail without relying on
    // permissions, which a privileged user would bypass.
    writeText(dir / "plain", "x");
    std::string below = dir / "plain/sub";
    EXPECT_FALSE(FileManager::CreateDirectory(below));
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].second, enFileOperation::CreateDirectory);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.rfind("Create Directory " + below + " Error! Exception = ", 0), 0u);

    // A whole-file write into a missing folder fails too, and names the write.
    EXPECT_FALSE(FileManager::WriteFile(dir / "nope/file", bytesOf("x")));
    ASSERT_EQ(hook.calls.size(), 2u);
    EXPECT_EQ(hook.calls[1].second, enFileOperation::WriteFile);
}

TEST(FileManagerTest, DirectoryOperations) {
    TempDir dir;
    HookRecorder hook;
    std::string nested = dir / "a/b/c";
    EXPECT_TRUE(FileManager::CreateDirectory(nested));
    EXPECT_TRUE(FileManager::IsDirectoryExist(nested));
    EXPECT_TRUE(FileManager::CreateDirectory(nested)) << "an existing folder is fine";
    writeText(fs::path(nested) / "f", "x");
    EXPECT_FALSE(FileManager::IsFileExist(nested));
    EXPECT_TRUE(FileManager::IsFileExist(nested + "/f"));

    // Deleting something that is not there counts as success, and the empty hook list at the end
    // shows that it is not reported either.
    EXPECT_TRUE(FileManager::DeleteFile(dir / "missing"));
    EXPECT_TRUE(FileManager::DeleteDirectory(dir / "missing"));
    EXPECT_TRUE(FileManager::DeleteFile(nested + "/f"));
    EXPECT_FALSE(fs::exists(nested + "/f"));
    EXPECT_TRUE(FileManager::DeleteDirectory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(hook.calls.empty());
}

TEST(FileManagerTest, CopyFileOverwritesAndThrowsOnFailure) {
    TempDir dir;
    writeText(dir / "src", "new");
    writeText(dir / "dst", "old and longer");
    FileManager::CopyFile(dir / "src", dir / "dst");
    EXPECT_EQ(readText(dir / "dst"), "new");
    // The exception reaches the caller here, whereas WriteFile and CreateDirectory turn a failure
    // into false and a hook call.
    EXPECT_THROW(FileManager::CopyFile(dir / "missing", dir / "dst"), std::exception);
}

TEST(FileManagerTest, ClearDirectoryRemovesOnlyDirectFiles) {
    TempDir dir;
    writeText(dir / "one", "1");
    writeText(dir / "two.txt", "2");
    writeText(dir / "sub/deep", "3");
    EXPECT_TRUE(FileManager::ClearDirectory(dir.str()));
    EXPECT_FALSE(fs::exists(dir / "one"));
    EXPECT_FALSE(fs::exists(dir / "two.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub/deep"));
    EXPECT_FALSE(FileManager::ClearDirectory(dir / "missing"));
}

TEST(FileManagerTest, ClearDirectoryWithFilters) {
    TempDir dir;
    writeText(dir / "keep.lua", "1");
    writeText(dir / "drop.bytes", "2");
    writeText(dir / "drop.tmp", "3");
    writeText(dir / "cache/x", "4");
    writeText(dir / "saves/y", "5");
    // Both lists name what goes, not what stays: the first selects files, the second selects
    // folders, which are removed with their contents.
    EXPECT_TRUE(FileManager::ClearDirectory(dir.str(), std::vector<std::string>{".bytes", ".tmp"},
                                            std::vector<std::string>{"cache"}));
    EXPECT_TRUE(fs::exists(dir / "keep.lua"));
    EXPECT_FALSE(fs::exists(dir / "drop.bytes"));
    EXPECT_FALSE(fs::exists(dir / "drop.tmp"));
    EXPECT_FALSE(fs::exists(dir / "cache"));
    EXPECT_TRUE(fs::exists(dir / "saves/y"));

    // Passing nullopt twice differs from the one-argument form: here nothing is selected, there
    // the files directly inside the folder are deleted.
    EXPECT_TRUE(FileManager::ClearDirectory(dir.str(), std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::exists(dir / "keep.lua")) << "no filter removes nothing";
    EXPECT_FALSE(
        FileManager::ClearDirectory(dir / "missing", std::vector<std::string>{"x"}, std::nullopt));
}

TEST(FileManagerTest, GetAllFileWalksSkippingMetaAndRemovedFolders) {
    TempDir dir;
    writeText(dir / "a.lua", "");
    writeText(dir / "a.lua.meta", "");
    writeText(dir / "sub/b.lua", "");
    writeText(dir / "skip/c.lua", "");
    writeText(dir / "dotted.d/d.lua", ""); // visited as "dotted", which does not exist
    std::vector<std::string> files;
    // The walk appends full paths, and the trailing slash on the root must not show up as a double
    // slash in them.
    FileManager::GetAllFile(dir.str() + "/", files, std::string("skip"));
    EXPECT_EQ(files, (std::vector<std::string>{dir / "a.lua", dir / "sub/b.lua"}));

    files.clear();
    // The vectors are compared element by element, so the sorted order of the result is part of
    // what is checked.
    FileManager::GetAllFile(dir.str(), files, std::nullopt);
    EXPECT_EQ(files,
              (std::vector<std::string>{dir / "a.lua", dir / "skip/c.lua", dir / "sub/b.lua"}));

    files.clear();
    // This variant collects only what matches the given text, and so finds the .meta file that
    // GetAllFile leaves out.
    FileManager::GetAllocateFile(dir.str(), ".meta", files);
    EXPECT_EQ(files, (std::vector<std::string>{dir / "a.lua.meta"}));

    files.clear();
    FileManager::GetAllFile(dir / "missing", files, std::nullopt);
    EXPECT_TRUE(files.empty());
}

} // namespace
} // namespace velmor
