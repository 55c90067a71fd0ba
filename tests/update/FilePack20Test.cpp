/*
 * Checks how FilePack20 unpacks by writing hand-built archives to disk, unpacking them and
 * comparing the resulting folder with a map of names to contents; the last tests cover
 * single-entry reads, the write mode's file list and the little-endian readers. The fixture's
 * unpack runs one archive on the calling thread and stores the lines it logged. expectFailure
 * inspects that stored state, so it needs a finished run just before it. Background unpacks are
 * watched through Progress() and Complete().
 */
#include "update/FilePack20.h"

#include "net/client/base/Logger.h"

#include "ArchiveBytes.h"
#include "support/NetLogCapture.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmor::client {
namespace {

using test::archive;
using test::contiguous;
using test::readText;
using test::TempDir;
using test::writeText;

// Every file below `dir`, relative, with its content.
std::map<std::string, std::string> tree(const fs::path &dir) {
    std::map<std::string, std::string> files;
    // The iterator throws for a missing folder, so such a folder is reported as empty. Folders
    // themselves are not listed, so an empty target needs a separate check.
    if (!fs::exists(dir))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = readText(entry.path());
    }
    return files;
}

bool waitComplete(const FilePack20 &pack) {
    return pack.Complete() ||
           test::waitUntil([&] { return pack.Complete(); }, std::chrono::seconds(20));
}

// Members are built in declaration order and destroyed in reverse: the paths need _dir first, and
// _pack goes away before the log capture and the folder it used.
class FilePack20Test : public ::testing::Test {
protected:
    void SetUp() override { _log.install(); }

    // Unpacks `bytes` on the calling thread; the error line the unpack logs is captured.
    void unpack(const std::string &bytes) {
        writeText(_archivePath, bytes);
        _pack = std::make_unique<FilePack20>(_archivePath, PackMode::Read);
        _pack->UnPackFile(_target);
        _logged = _log.take();
        // A fatal assertion leaves only this helper, not the calling test, which then goes on with
        // its own checks.
        ASSERT_TRUE(_pack->Complete());
    }
    void expectFailure(const std::string &errorPart) {
        EXPECT_NE(_pack->Error().find(errorPart), std::string::npos) << _pack->Error();
        ASSERT_EQ(_logged.size(), 1u) << "one error line per failed unpack";
        EXPECT_EQ(_logged[0].first, LoggerLevel::ERROR);
        EXPECT_NE(_logged[0].second.find("-> " + _pack->Error() + "\n"), std::string::npos)
            << _logged[0].second;
    }

    TempDir _dir;
    std::string _archivePath = _dir / "asset_pack.bytes";
    std::string _target = _dir / "out";
    test::NetLogCapture _log;
    std::unique_ptr<FilePack20> _pack;
    std::vector<std::pair<LoggerLevel, std::string>> _logged;
};

// The numbers follow from the layout: 4 header bytes, 2 for the name length, 5 for the name and 8
// for offset and length put the data at 19, and two data bytes make 21. The explicit length is
// required because a plain C string would end at the first zero byte.
TEST_F(FilePack20Test, UnpacksTheExactByteLayout) {
    // reserved, count 1, name "a.txt", offset 19, length 2, data "hi"
    const std::string bytes("\0\0\x01\x00"
                            "\x05\x00"
                            "a.txt"
                            "\x13\x00\x00\x00"
                            "\x02\x00\x00\x00"
                            "hi",
                            21);
    // The builder fills the two reserved bytes with 0x7f, replaced here by zeros; other tests
    // unpack archives with 0x7f there, so both forms must be accepted.
    ASSERT_EQ(bytes, contiguous({{"a.txt", "hi"}}).replace(0, 2, std::string("\0\0", 2)));
    unpack(bytes);
    EXPECT_EQ(_pack->Error(), "");
    EXPECT_EQ(tree(_target), (std::map<std::string, std::string>{{"a.txt", "hi"}}));
    EXPECT_FLOAT_EQ(_pack->Progress(), 1.0f);
    ASSERT_EQ(_pack->heads().size(), 1u);
    EXPECT_EQ(_pack->heads()[0].path, _target + "/a.txt");
    EXPECT_EQ(_pack->heads()[0].offset, 19);
    EXPECT_EQ(_pack->heads()[0].len, 2);
    EXPECT_TRUE(_logged.empty());
}

// A file shorter than the 4-byte header is treated like a count of zero, even where its third byte
// would begin a count of 5. Once the header is whole, a table that breaks off is an error instead.
// Progress() stays 0 although the run completes, because there is no entry to finish.
TEST_F(FilePack20Test, EmptyAndShortArchivesUnpackNothingWithoutError) {
    for (const std::string &bytes :
         {std::string("\0\0\0\0", 4), std::string("\0\0\x05", 3), std::string()}) {
        SCOPED_TRACE(bytes.size());
        unpack(bytes);
        EXPECT_EQ(_pack->Error(), "");
        EXPECT_FLOAT_EQ(_pack->Progress(), 0.0f);
        EXPECT_TRUE(fs::is_directory(_target));
        EXPECT_TRUE(tree(_target).empty());
    }
}

TEST_F(FilePack20Test, CreatesSubdirectoriesAndReplacesExistingFiles) {
    writeText(fs::path(_target) / "lua/main.lua", "an older and longer script");
    unpack(contiguous({{"lua/main.lua", "print(1)"},
                       {"ui/Hotupdate_fui.bytes", "descriptor"},
                       {"deep/er/still/x.bin", std::string("\0\x01\x02", 3)},
                       {"empty.txt", ""}}));
    EXPECT_EQ(_pack->Error(), "");
    EXPECT_EQ(tree(_target), (std::map<std::string, std::string>{
                                 {"lua/main.lua", "print(1)"},
                                 {"ui/Hotupdate_fui.bytes", "descriptor"},
                                 {"deep/er/still/x.bin", std::string("\0\x01\x02", 3)},
                                 {"empty.txt", ""}}));
    EXPECT_EQ(_pack->currenFile(), 4);
}

// An update that changes a few files of many: a file that already holds its entry's bytes is
// left as it is (its time stays), every other one is written, and a link never counts as the
// file. Each row: what lies at the entry's place before, the entry, and whether it stays.
TEST_F(FilePack20Test, FilesThatAlreadyHoldTheirEntryStayAndTheOthersAreWritten) {
    // Two full chunks and 123 further bytes, so the comparison has to loop and finish with a
    // partial chunk. The changed last byte lies in that partial chunk, the other change in the
    // middle of the first one.
    const std::string big(PackStream::COMPARE_CHUNK * 2 + 123, 'x');
    std::string bigLastByte = big;
    bigLastByte.back() = 'y';
    std::string bigFirstChunk = big;
    bigFirstChunk[PackStream::COMPARE_CHUNK / 2] = 'y';
    // What lies at the entry's place: a file, or a link (symbolic or hard) to a file outside
    // the target that holds `before`.
    enum class Place { File, SymbolicLink, HardLink };
    struct Row {
        const char *name;
        Place place;
        std::string before;
        std::string entry;
        bool stays;
    };
    const Row rows[] = {
        {"same bytes", Place::File, "print(1)", "print(1)", true},
        {"same size, other bytes", Place::File, "print(2)", "print(1)", false},
        {"shorter before", Place::File, "print", "print(1)", false},
        {"longer before", Place::File, "print(1) -- and more", "print(1)", false},
        {"both empty", Place::File, "", "", true},
        {"several chunks, the same", Place::File, big, big, true},
        {"several chunks, the last byte differs", Place::File, bigLastByte, big, false},
        {"several chunks, the first chunk differs", Place::File, bigFirstChunk, big, false},
        {"a symbolic link to a file with the same bytes", Place::SymbolicLink, "linked", "linked",
         false},
        {"a hard link to a file with other bytes", Place::HardLink, "shared", "mine", false},
    };
    // Two days back, so a file written during the test cannot carry this time: finding it
    // afterwards proves that the file was left alone.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        const fs::path place = fs::path(_target) / name;
        const fs::path outside = _dir / ("outside" + std::to_string(i));
        fs::create_directories(place.parent_path());
        switch (row.place) {
        case Place::File:
            writeText(place, row.before);
            fs::last_write_time(place, old);
            break;
        // No time is set here, because last_write_time follows symbolic links and would change the
        // outside file.
        case Place::SymbolicLink:
            writeText(outside, row.before);
            fs::create_symlink(outside, place);
            break;
        // Both names share one file, so truncating and rewriting it in place would also change the
        // outside content; the entry has to become a new file.
        case Place::HardLink:
            writeText(outside, row.before);
            fs::create_hard_link(outside, place);
            fs::last_write_time(place, old);
            break;
        }
        entries.emplace_back(name, row.entry);
    }
    unpack(contiguous(entries));
    EXPECT_EQ(_pack->Error(), "");
    EXPECT_EQ(_pack->currenFile(), static_cast<int32_t>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        const fs::path place = fs::path(_target) / entries[i].first;
        EXPECT_FALSE(fs::is_symlink(place));
        EXPECT_EQ(readText(place), row.entry);
        EXPECT_EQ(fs::last_write_time(place) == old, row.stays);
        // A link's other end is never written through.
        if (row.place != Place::File) {
            EXPECT_EQ(readText(_dir / ("outside" + std::to_string(i))), row.before);
            // A count of one means the entry no longer shares its file with the outside name.
            EXPECT_EQ(fs::hard_link_count(place), 1u);
        }
    }
}

TEST_F(FilePack20Test, OverlappingAndOutOfOrderRanges) {
    // The data area holds "HELLOWORLD" at offset T; entries take slices in any order.
    std::vector<test::RawEntry> entries{
        {"world", 0, 5}, {"hello", 0, 5}, {"lowo", 0, 4}, {"all", 0, 10}};
    // Offsets do not affect the table size, so it can be computed while they are still zero: 4 +
    // 15 + 15 + 14 + 13 is 61. "lowo" then starts at 64 and takes "LOWO" across the middle of the
    // data.
    auto t = static_cast<int32_t>(test::tableSize(entries));
    entries[0].offset = t + 5;
    entries[1].offset = t;
    entries[2].offset = t + 3;
    entries[3].offset = t;
    unpack(archive(entries, "HELLOWORLD"));
    EXPECT_EQ(_pack->Error(), "");
    EXPECT_EQ(
        tree(_target),
        (std::map<std::string, std::string>{
            {"world", "WORLD"}, {"hello", "HELLO"}, {"lowo", "LOWO"}, {"all", "HELLOWORLD"}}));
}

// Duplicates are found before the first file is written: even "b", which is unique, does not
// appear. With bad names and ranges, in contrast, the entries in front of the bad one are already
// on disk.
TEST_F(FilePack20Test, DuplicateNamesWriteNothing) {
    unpack(contiguous({{"a", "1"}, {"b", "2"}, {"a", "3"}}));
    expectFailure("duplicate");
    EXPECT_TRUE(tree(_target).empty());
}

// The target is _dir/out, so "../evil" and "a/../../evil" would both land at _dir/evil. The empty
// name, "." and "a/.." resolve to the target folder itself, which cannot be a file. The last name
// holds a zero byte, where system calls would stop reading and see only "a"; it is rejected with a
// different message.
TEST_F(FilePack20Test, NamesThatLeaveTheTargetAreErrors) {
    for (const std::string &name :
         {std::string("../evil"), std::string("/abs-evil"), std::string("a/../../evil"),
          std::string(".."), std::string("."), std::string(), std::string("a/.."),
          std::string("a\0/../../b", 10)}) {
        SCOPED_TRACE(name);
        fs::remove_all(_target);
        unpack(contiguous({{"first", "kept"}, {name, "x"}, {"after", "not reached"}}));
        expectFailure(name.find('\0') == std::string::npos ? "target directory" : "entry");
        EXPECT_EQ(tree(_target), (std::map<std::string, std::string>{{"first", "kept"}}))
            << "files written before stay, entries after are not written";
    }
    EXPECT_FALSE(fs::exists(_dir / "evil"));
    EXPECT_FALSE(fs::exists("/abs-evil"));
}

TEST_F(FilePack20Test, DotPiecesThatStayInsideAreResolved) {
    unpack(contiguous({{"a/../b.txt", "b"}, {"./c//d.txt", "d"}}));
    EXPECT_EQ(_pack->Error(), "");
    EXPECT_EQ(tree(_target),
              (std::map<std::string, std::string>{{"b.txt", "b"}, {"c/d.txt", "d"}}));
}

TEST_F(FilePack20Test, BadRangesAreErrorsNotShortFiles) {
    struct Case {
        const char *name;
        int32_t offsetFromTable; // added to the table size
        int32_t len;
        const char *error;
    };
    // The table takes 29 bytes (4 + 12 + 13) and the data five, so the archive ends at 34. Offset
    // 29 with length 6 would need 35. In the overflow row, 31 + 2147483647 does not fit in a
    // signed 32-bit value, so a sum in that type could not be used for the check.
    const Case cases[] = {
        {"past the end", 0, 6, "past the end"},
        {"starts past the end", 100, 1, "past the end"},
        {"negative length", 0, -1, "negative"},
        {"negative offset", -1000, 1, "negative"},
        {"int32 overflow", 2, INT32_MAX, "past the end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(_target);
        std::vector<test::RawEntry> entries{{"ok", 0, 2}, {"bad", 0, c.len}};
        auto t = static_cast<int32_t>(test::tableSize(entries));
        entries[0].offset = t;
        entries[1].offset = t + c.offsetFromTable;
        unpack(archive(entries, "okdat"));
        expectFailure(c.error);
        EXPECT_EQ(tree(_target), (std::map<std::string, std::string>{{"ok", "ok"}}));
    }
}

TEST_F(FilePack20Test, TruncatedTableIsAnError) {
    std::string full = contiguous({{"first.txt", "1"}, {"second.txt", "2"}});
    // The table is 43 bytes long. The cuts fall in the first name's length (5), inside that name
    // (8), in the first entry's length field (20) and one byte before the table's end (42). At 42
    // the first entry is complete, yet the error must still come before any file is written.
    for (size_t cut : {size_t{5}, size_t{8}, size_t{20},
                       test::tableSize({{"first.txt", 0, 0}, {"second.txt", 0, 0}}) - 1}) {
        SCOPED_TRACE(cut);
        fs::remove_all(_target);
        unpack(full.substr(0, cut));
        expectFailure("truncated");
        EXPECT_TRUE(tree(_target).empty());
    }
}

TEST_F(FilePack20Test, MissingArchiveEndsWithError) {
    _pack = std::make_unique<FilePack20>(_dir / "missing.bytes", PackMode::Read);
    // An archive that cannot be opened does not throw: the run ends as complete, with the file's
    // name in the error text.
    _pack->UnPackFile(_target);
    _logged = _log.take();
    EXPECT_TRUE(_pack->Complete());
    expectFailure("missing.bytes");
}

TEST_F(FilePack20Test, TargetIsNormalised) {
    // Backslashes become slashes, and exactly one slash ends the target whether or not the caller
    // gave one.
    std::string backslashed = _dir.str() + "\\win\\style";
    unpack(contiguous({{"f", "1"}}));
    FilePack20 pack(_archivePath, PackMode::Read);
    pack.UnPackFile(backslashed);
    EXPECT_EQ(pack.dirDir(), _dir.str() + "/win/style/");
    EXPECT_EQ(readText(_dir / "win/style/f"), "1");

    FilePack20 slashed(_archivePath, PackMode::Read);
    slashed.UnPackFile(_dir.str() + "/plain/");
    EXPECT_EQ(slashed.dirDir(), _dir.str() + "/plain/");
}

// The refusal comes before any work: no target folder appears and Complete() stays false.
TEST_F(FilePack20Test, WriteModeRefusesBothUnpacks) {
    writeText(_archivePath, contiguous({{"f", "1"}}));
    FilePack20 pack(_archivePath, PackMode::Write);
    try {
        pack.UnPackFile(_target);
        FAIL() << "UnPackFile ran in write mode";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "pack mode is write!");
    }
    try {
        pack.UnPackFileSyn(_target);
        FAIL() << "UnPackFileSyn ran in write mode";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "pack mode is write!");
    }
    EXPECT_FALSE(pack.Complete());
    EXPECT_FALSE(fs::exists(_target));
}

TEST_F(FilePack20Test, BackgroundUnpackPublishesFilesWithComplete) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 200; ++i)
        files.emplace_back(
            "dir" + std::to_string(i % 7) + "/file" + std::to_string(i),
            std::string(static_cast<size_t>(i * 37), static_cast<char>('a' + i % 26)));
    writeText(_archivePath, contiguous(files));
    FilePack20 pack(_archivePath, PackMode::Read);
    pack.UnPackFileSyn(_target);
    float last = 0.0f;
    while (!pack.Complete()) {
        float progress = pack.Progress();
        EXPECT_GE(progress, last) << "progress never goes back";
        last = progress;
        std::this_thread::yield();
    }
    EXPECT_EQ(pack.Error(), "");
    EXPECT_FLOAT_EQ(pack.Progress(), 1.0f);
    // Nothing joins the worker here; the folder is read as soon as Complete() is true, so that
    // flag may be set only after the last file has its full content.
    auto written = tree(_target);
    ASSERT_EQ(written.size(), files.size());
    for (const auto &[name, content] : files)
        EXPECT_EQ(written[name], content) << name;
}

TEST_F(FilePack20Test, SecondUnpackWhileRunningIsRefused) {
    // A FIFO holds the worker in its open() until the test writes the archive into it.
    std::string fifo = _dir / "pipe.bytes";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FilePack20 pack(fifo, PackMode::Read);
    pack.UnPackFileSyn(_target);
    // Form 0 tries the background unpack, form 1 the one on the calling thread; both must notice
    // the running one.
    for (int form = 0; form < 2; ++form) {
        try {
            if (form == 0)
                pack.UnPackFileSyn(_dir / "other");
            else
                pack.UnPackFile(_dir / "other");
            FAIL() << "a second unpack started";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "pack opt executing!");
        }
    }
    EXPECT_FALSE(pack.Complete());
    // This open in turn waits until the worker has the read end open. The four zero bytes are a
    // header with count 0, so the unpack ends without entries or error.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\0\0\0\0", 4), 4);
    ::close(fd);
    ASSERT_TRUE(waitComplete(pack));
    EXPECT_EQ(pack.Error(), "") << "the first unpack is not disturbed";
    EXPECT_FALSE(fs::exists(_dir / "other"));
}

TEST_F(FilePack20Test, TargetThatCannotBeCreatedIsRaisedAndLeavesTheObjectIdle) {
    writeText(_archivePath, contiguous({{"f", "1"}}));
    writeText(_dir / "plain", "a file where the target folder should go");
    FilePack20 pack(_archivePath, PackMode::Read);
    // The failure to create the folder reaches the caller as an exception, not later through
    // Error(), and must not leave the object marked as running.
    EXPECT_THROW(pack.UnPackFileSyn(_dir / "plain/sub"), std::exception);
    EXPECT_FALSE(pack.Complete());
    pack.UnPackFile(_target);
    EXPECT_TRUE(pack.Complete()) << "a failed start leaves the object free for another try";
    EXPECT_EQ(readText(fs::path(_target) / "f"), "1");
}

TEST_F(FilePack20Test, GetFileReadsOneEntry) {
    std::vector<test::RawEntry> entries{{"x", 0, 3}};
    auto t = static_cast<int32_t>(test::tableSize(entries));
    // The table takes 15 bytes, so the entry starts at 16, just after the first dash. A read that
    // was off by one on either side would pick up a dash.
    entries[0].offset = t + 1;
    writeText(_archivePath, archive(entries, "-abc-"));
    FilePack20 pack(_archivePath, PackMode::Read);
    EXPECT_FALSE(pack.GetFile({"p", "x", t, 3}).has_value()) << "not open yet";
    pack.ReadHeads();
    auto bytes = pack.GetFile(pack.heads()[0]);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
    // A range past the end throws, while a pack that is not open gives no value; callers have to
    // handle both.
    EXPECT_THROW(pack.GetFile({"p", "x", t, 100}), std::runtime_error);
    pack.Close();
    // Close() keeps the heads, so the entry can still be named, but its data can no longer be
    // read.
    EXPECT_FALSE(pack.GetFile(pack.heads()[0]).has_value());
}

TEST_F(FilePack20Test, WriteModeInitCollectsFilesWithFilter) {
    writeText(_dir / "src/b.lua", "");
    writeText(_dir / "src/a.meta", "");
    writeText(_dir / "src/sub/c.txt", "");
    writeText(_dir / "src/sub/d.lua", "");
    FilePack20 pack(_archivePath, PackMode::Write);
    // The filter is a list separated by | and it excludes: .meta and .txt files drop out, while
    // files in subfolders are included with their full paths.
    pack.Init(_dir / "src", std::string(".meta|.txt"), std::nullopt);
    std::string root = _dir.str() + "/src/";
    EXPECT_EQ(pack.fileList(), (std::vector<std::string>{root + "b.lua", root + "sub/d.lua"}));
    EXPECT_EQ(pack.totalFile(), 2);

    // A given list replaces both the folder walk and the result of the earlier Init; "given" does
    // not exist in the folder and is taken as it is.
    pack.Init(_dir / "src", std::nullopt, std::vector<std::string>{"given"});
    EXPECT_EQ(pack.fileList(), (std::vector<std::string>{"given"}));
    EXPECT_EQ(pack.totalFile(), 1);
}

TEST_F(FilePack20Test, ReadLeHelpersGiveNegativeValuesPastTheEnd) {
    FilePack20 closed(_archivePath, PackMode::Read);
    EXPECT_EQ(closed.ReadLeByte(), -1) << "not open";
    // After the header come ff ff ff 7f, which read low byte first give 0x7fffffff, and 09 80,
    // which give 0x8009 (32777). The short is not sign-extended, so a negative result stays free
    // to mean the end of the data.
    writeText(_archivePath, std::string("\0\0\0\0\xff\xff\xff\x7f\x09\x80", 10));
    FilePack20 second(_archivePath, PackMode::Read);
    second.ReadHeads(); // consumes the 4-byte header with count 0
    EXPECT_EQ(second.ReadLeInt(), INT32_MAX);
    EXPECT_EQ(second.ReadLeShort(), 0x8009);
    EXPECT_LT(second.ReadLeInt(), 0);
}

} // namespace
} // namespace velmor::client
