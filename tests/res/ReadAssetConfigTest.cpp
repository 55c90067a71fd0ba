/*
 * Tests how ResourcesManager turns index files into records found by path and grouped by bundle. A
 * test writes an index for a base path, calls ReadAssetConfig and then asks through GetAssetConfig
 * and GetAssetPack. The manager's state is static and adds up over successive reads, so loops over
 * cases call DestroyAll before each one. A repeated path is logged and ends the read, while
 * malformed bytes raise an exception; in both cases the records before that point stay and the
 * base path is not marked as read.
 */
#include "ResTestSupport.h"

#include "res/ResourcesManager.h"

#include <filesystem>
#include <malloc.h>
#include <stdexcept>

namespace velmor::test {
namespace {

using RM = ResourcesManager;

class ReadAssetConfigTest : public ResFixture {};

TEST_F(ReadAssetConfigTest, PathsAreComputedOnceFromThePersistentPath) {
    std::string root = persistentRoot().string();
    EXPECT_EQ(RM::RES_PATH(), root + "/Android/");
    EXPECT_EQ(RM::PACK_PATH(), root + "/Android/Pack/");
    EXPECT_EQ(RM::OS_Dir, "Android");
    // OS_Dir can be written, but the paths were fixed by the calls above. It is set back at the
    // end because it is static and other tests would see the change.
    RM::OS_Dir = "Other";
    EXPECT_EQ(RM::PACK_PATH(), root + "/Android/Pack/") << "later changes are not followed";
    RM::OS_Dir = "Android";
}

TEST_F(ReadAssetConfigTest, RegistersRecordsInFileOrderAndGroupsThemByBundle) {
    writeIndex("base/one", std::vector<Record>{{"a", "ui/a.png", "ui.bundle"},
                                               {"b", "snd/b.wav", "snd.bundle"},
                                               {"c", "ui/c.png", "ui.bundle"}});
    writeIndex("base/two", std::vector<Record>{{"d", "ui/d.png", "ui.bundle"}});
    RM::ReadAssetConfig("base/one");
    RM::ReadAssetConfig("base/two");
    EXPECT_TRUE(RM::isConfigRead("base/one"));
    EXPECT_TRUE(RM::isConfigRead("base/two"));

    AssetConfig *c = RM::GetAssetConfig("ui/c.png");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Name, "c");
    EXPECT_EQ(c->PackPath, "ui.bundle");
    AssetPack &ui = RM::GetAssetPack(*c);
    ASSERT_EQ(ui.AssetList.size(), 3u);
    EXPECT_EQ(ui.AssetList[0]->Path, "ui/a.png");
    EXPECT_EQ(ui.AssetList[1]->Path, "ui/c.png");
    EXPECT_EQ(ui.AssetList[2]->Path, "ui/d.png") << "a later index appends to the same bundle";
    // Registering records only fills the list; the counter stays at 0.
    EXPECT_EQ(ui.AlreadyNum, 0);
    EXPECT_EQ(RM::GetAssetPack(*RM::GetAssetConfig("snd/b.wav")).AssetList.size(), 1u);
    EXPECT_EQ(RM::GetAssetConfig("UI/c.png"), nullptr) << "paths are case-sensitive";
    EXPECT_TRUE(errors().empty());
}

// An index with no records counts as read, unlike one that does not exist.
TEST_F(ReadAssetConfigTest, CountZeroMarksTheBasePathAndRegistersNothing) {
    writeIndex("base/empty", indexBytes({}));
    RM::ReadAssetConfig("base/empty");
    EXPECT_TRUE(RM::isConfigRead("base/empty"));
}

TEST_F(ReadAssetConfigTest, ReadsEachBasePathOnce) {
    writeIndex("base/p", std::vector<Record>{{"a", "a", "p.bundle"}});
    RM::ReadAssetConfig("base/p");
    // A changed file is not read again: the duplicate "a" would otherwise log an error.
    writeIndex("base/p", std::vector<Record>{{"a", "a", "p.bundle"}, {"b", "b", "p.bundle"}});
    RM::ReadAssetConfig("base/p");
    EXPECT_EQ(RM::GetAssetConfig("b"), nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ReadAssetConfigTest, MissingIndexIsReadOnceItHasBeenUnpacked) {
    // The failed attempt must not mark the base path; otherwise the second call would be skipped
    // as already done.
    RM::ReadAssetConfig("base/later");
    EXPECT_FALSE(RM::isConfigRead("base/later"));
    EXPECT_TRUE(_log.empty()) << "a missing index is silent";
    writeIndex("base/later", std::vector<Record>{{"x", "later/x", "later.bundle"}});
    RM::ReadAssetConfig("base/later");
    EXPECT_TRUE(RM::isConfigRead("base/later"));
    EXPECT_NE(RM::GetAssetConfig("later/x"), nullptr);
}

TEST_F(ReadAssetConfigTest, DuplicatePathLogsItAndStopsReadingThatIndex) {
    writeIndex("base/first", std::vector<Record>{{"a", "shared/a", "first.bundle"}});
    writeIndex("base/second", std::vector<Record>{{"b", "second/b", "second.bundle"},
                                                  {"a2", "shared/a", "second.bundle"},
                                                  {"c", "second/c", "second.bundle"}});
    RM::ReadAssetConfig("base/first");
    RM::ReadAssetConfig("base/second");
    EXPECT_EQ(errors(), std::vector<std::string>{"shared/a"}) << "the whole text is the path";
    EXPECT_NE(RM::GetAssetConfig("second/b"), nullptr) << "records before it stay";
    EXPECT_EQ(RM::GetAssetConfig("second/c"), nullptr) << "records after it are not read";
    EXPECT_EQ(RM::GetAssetConfig("shared/a")->PackPath, "first.bundle");
    // Unmarked although second/b was registered: only an index read to its end counts as read.
    EXPECT_FALSE(RM::isConfigRead("base/second"));
    // The bundle's list stops where the path table stopped, so the repeat a2 is not in it.
    EXPECT_EQ(RM::GetAssetPack(*RM::GetAssetConfig("second/b")).AssetList.size(), 1u);
}

TEST_F(ReadAssetConfigTest, TruncatedOrMalformedIndexRaisesAndKeepsEarlierRecords) {
    // Taking three bytes off the end cuts only the second record's bundle name, so the first
    // record can still be read.
    auto good = indexBytes({{"a", "t/a", "t.bundle"}, {"b", "t/b", "t.bundle"}});
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool keepsFirst;
    } cases[] = {
        {"count cut short", {0x00, 0x00}, false},
        {"count above the records", indexBytes({{"a", "t/a", "t.bundle"}}, 2), true},
        {"cut inside the second record", {good.begin(), good.end() - 3}, true},
        {"text length above 32767", {0, 0, 0, 1, 0x80, 0x01, 'x'}, false},
        // A count the file cannot hold must not size anything: records, hashes and the path
        // table are bounded by the file's length (otherwise these raise std::bad_alloc).
        {"count 2^31-1 over one record", indexBytes({{"a", "t/a", "t.bundle"}}, INT32_MAX), true},
        {"count 2^31-1 and no records", indexBytes({}, INT32_MAX), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, t/a from one case would be a repeat in the next, and the read would log it
        // and stop instead of raising.
        RM::DestroyAll();
        writeIndex("base/t", c.bytes);
        EXPECT_THROW(RM::ReadAssetConfig("base/t"), std::out_of_range);
        EXPECT_FALSE(RM::isConfigRead("base/t"));
        // The first record stays registered although the call threw.
        EXPECT_EQ(RM::GetAssetConfig("t/a") != nullptr, c.keepsFirst);
    }
}

// What the allocator has handed out and not had back, large blocks included.
size_t heapInUse() {
    // In glibc, uordblks counts the bytes in use in the arenas and hblkhd those in blocks mapped
    // on their own. Large allocations usually go to the second, so the first alone would miss
    // them.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(ReadAssetConfigTest, HostileCountKeepsMemoryInProportionToTheFile) {
    // Two records and a count of 2^31-1: what stays allocated for the index is its bytes, two
    // records and a small path table, not room for two billion records.
    auto bytes = indexBytes({{"a", "h/a", "h.bundle"}, {"b", "h/b", "h.bundle"}}, INT32_MAX);
    writeIndex("base/h", bytes);
    // Taken after the test has built its own bytes and file, so these do not count towards the
    // growth.
    const size_t before = heapInUse();
    EXPECT_THROW(RM::ReadAssetConfig("base/h"), std::out_of_range);
    ASSERT_NE(RM::GetAssetConfig("h/b"), nullptr) << "the records there are kept";
    const size_t bound = 64 * 1024;
    // Keeps the unsigned subtraction from wrapping: if less is in use than before, the heap is
    // subtracted from itself and the growth is 0.
    EXPECT_LT(heapInUse() - std::min(heapInUse(), before), bound);
}

TEST_F(ReadAssetConfigTest, RepeatCutsTheBundleListsAtTheSameRecord) {
    // Records alternate between two bundles (runs of one), then come in runs of three; the
    // repeat of an earlier path sits at each place in turn: a run's start, its middle, the end.
    std::vector<Record> all;
    // Records 0 to 19 change bundle each time. From 20 on the bundle follows i / 3: 20 is even, 21
    // to 23 odd, 24 to 26 even, and 39 is an odd run of one.
    for (int i = 0; i < 40; ++i) {
        std::string bundle = i < 20 ? (i % 2 ? "odd.bundle" : "even.bundle")
                                    : ((i / 3) % 2 ? "odd.bundle" : "even.bundle");
        all.push_back({"n" + std::to_string(i), "r/" + std::to_string(i), bundle});
    }
    for (size_t repeatAt :
         {size_t(1), size_t(2), size_t(19), size_t(20), size_t(22), size_t(25), size_t(39)}) {
        SCOPED_TRACE("repeat at " + std::to_string(repeatAt));
        RM::DestroyAll();
        _log.clear();
        std::vector<Record> records = all;
        // Half the index is an earlier record for all places used: place 25 takes the path of
        // record 12, "r/12", but keeps its own name.
        records[repeatAt].path = records[repeatAt / 2].path;
        writeIndex("base/r", records);
        RM::ReadAssetConfig("base/r");
        EXPECT_EQ(errors(), std::vector<std::string>{records[repeatAt].path});
        EXPECT_FALSE(RM::isConfigRead("base/r"));
        // The expected lists hold only records before the repeat, in file order.
        std::vector<std::string> even, odd;
        for (size_t i = 0; i < repeatAt; ++i)
            (records[i].packPath == "even.bundle" ? even : odd).push_back(records[i].path);
        for (const auto &[bundle, expected] :
             {std::pair{"even.bundle", even}, {"odd.bundle", odd}}) {
            // The bundle is looked up by PackPath, so the probe needs no name or path.
            AssetConfig probe{"", "", bundle};
            // A bundle with no record before the repeat must not have been created: with the
            // repeat at 1 only record 0 went in, and odd.bundle is unknown.
            if (expected.empty()) {
                EXPECT_THROW(RM::GetAssetPack(probe), std::out_of_range) << bundle;
                continue;
            }
            std::vector<std::string> listed;
            for (AssetConfig *c : RM::GetAssetPack(probe).AssetList)
                listed.emplace_back(c->Path);
            EXPECT_EQ(listed, expected) << bundle;
        }
        for (size_t i = repeatAt + 1; i < records.size(); ++i)
            EXPECT_EQ(RM::GetAssetConfig(records[i].path), nullptr) << records[i].path;
        // The paths are equal, so the name tells which record was kept.
        EXPECT_EQ(RM::GetAssetConfig(records[repeatAt].path)->Name, records[repeatAt / 2].name)
            << "the first record of the path stays";
    }
}

TEST_F(ReadAssetConfigTest, EmptyStringsAndTrailingBytesAndNonAsciiText) {
    auto bytes = indexBytes({{"", "e/\xE9\x9F\xB3\xE6\x95\x88", ""}});
    // Two bytes after the counted records; reading stops at the count and they raise nothing.
    bytes.insert(bytes.end(), {0xDE, 0xAD});
    writeIndex("base/e", bytes);
    RM::ReadAssetConfig("base/e");
    EXPECT_TRUE(RM::isConfigRead("base/e"));
    AssetConfig *c = RM::GetAssetConfig("e/\xE9\x9F\xB3\xE6\x95\x88");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Name, "");
    EXPECT_EQ(c->PackPath, "");
}

TEST_F(ReadAssetConfigTest, UnreadableIndexRaises) {
    // Puts a directory where the index file should be. The path exists but cannot be read as a
    // file, so this raises, while an absent index is passed over in silence.
    std::filesystem::create_directories(packDir() / "base/dir" / "asset_config.bytes");
    EXPECT_THROW(RM::ReadAssetConfig("base/dir"), std::runtime_error);
    EXPECT_FALSE(RM::isConfigRead("base/dir"));
}

TEST_F(ReadAssetConfigTest, GetAssetPackOfAnUnregisteredBundleRaises) {
    AssetConfig stray{"n", "p", "nowhere.bundle"};
    // An unknown bundle raises, whereas GetAssetConfig answers an unknown path with nullptr.
    EXPECT_THROW(RM::GetAssetPack(stray), std::out_of_range);
}

} // namespace
} // namespace velmor::test
