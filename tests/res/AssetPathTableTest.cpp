/*
 * Tests a hash table that finds an AssetConfig by its path and hands back the caller's own record,
 * so most checks compare addresses. Records go in one at a time through insert or in order through
 * insertRun, and a path already present is refused without disturbing the first record. Some tests
 * pass the hash themselves to force collisions that real paths would rarely give. Others push the
 * table through growth, where hashes are computed again from the paths, or ask for more than it
 * can hold. The records must stay at a fixed address while the table is in use.
 */
#include "res/AssetPathTable.h"

#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(AssetPathTableTest, FindsEveryRecordAcrossGrowthAndRefusesDuplicates) {
    // Deques, because adding at the end leaves existing elements where they are; a growing vector
    // would move the records the table has already been given.
    std::deque<std::string> paths;
    std::deque<AssetConfig> records;
    AssetPathTable table;
    for (int i = 0; i < 20000; ++i) {
        const std::string &p =
            paths.emplace_back("ui/pkg" + std::to_string(i % 7) + "/" + std::to_string(i));
        records.push_back({"n", p, "b"});
        ASSERT_TRUE(table.insert(&records.back()));
    }
    EXPECT_EQ(table.size(), 20000u);
    // Samples 21 records, from index 0 to 19940, spread over the whole insertion order.
    for (size_t i = 0; i < records.size(); i += 997)
        EXPECT_EQ(table.find(paths[i]), &records[i]);
    // Same path but another address and name, so the lookup below can tell which of the two
    // records the table kept.
    AssetConfig again{"other", paths[123], "c"};
    EXPECT_FALSE(table.insert(&again));
    EXPECT_EQ(table.find(paths[123]), &records[123]) << "the first record stays";
    EXPECT_EQ(table.find("ui/pkg0/missing"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    table.clear();
    EXPECT_EQ(table.find(paths[0]), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

TEST(AssetPathTableTest, EqualHashesStillCompareThePaths) {
    // Hand the same hash for different paths: the table must tell them apart by text.
    AssetConfig a{"a", "x/a", "b"}, b{"b", "x/b", "b"};
    AssetPathTable table;
    // With one hash for both, a table that trusted the hash alone would refuse b as a repeat or
    // return a for it.
    ASSERT_TRUE(table.insert(&a, 42));
    ASSERT_TRUE(table.insert(&b, 42));
    EXPECT_EQ(table.find("x/a", 42), &a);
    EXPECT_EQ(table.find("x/b", 42), &b);
    EXPECT_EQ(table.find("x/c", 42), nullptr);
    table.reserve(1000); // rehashing recomputes real hashes; both must survive it
    EXPECT_EQ(table.find("x/a"), &a);
    EXPECT_EQ(table.find("x/b"), &b);
}

// insertRun returns how many records went in and gives up at the first repeat, even if new paths
// follow: for a/1, a/0, a/3 it returns 1 and a/3 stays out.
TEST(AssetPathTableTest, InsertRunStopsBeforeTheFirstPathAlreadyIn) {
    std::deque<AssetConfig> earlier = {{"n", "a/0", "b"}};
    struct Case {
        const char *name;
        std::vector<std::string_view> paths;
        size_t inserted;
    } cases[] = {
        {"all new", {"a/1", "a/2", "a/3"}, 3},
        {"repeats one read earlier", {"a/1", "a/0", "a/3"}, 1},
        {"repeats one of the same run", {"a/1", "a/2", "a/1", "a/4"}, 2},
        {"first is a repeat", {"a/0"}, 0},
        {"empty run", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AssetPathTable table;
        ASSERT_TRUE(table.insert(&earlier[0]));
        // The run is filled completely before insertRun sees it, since a later push_back could
        // move the records.
        std::vector<AssetConfig> run;
        std::vector<size_t> hashes;
        for (auto path : c.paths) {
            run.push_back({"n", path, "b"});
            hashes.push_back(AssetPathTable::hashOf(path));
        }
        EXPECT_EQ(table.insertRun(run.data(), hashes.data(), run.size()), c.inserted);
        EXPECT_EQ(table.size(), 1 + c.inserted);
        // Compares two truths: a record is found as itself exactly when its index is below the
        // count. In a/1, a/2, a/1, a/4 index 2 finds the record at index 0, so both sides are
        // false.
        for (size_t i = 0; i < run.size(); ++i)
            EXPECT_EQ(table.find(run[i].Path) == &run[i], i < c.inserted) << run[i].Path;
        EXPECT_EQ(table.find("a/0"), &earlier[0]);
    }
}

// Where an insertion in order has to stop: the first path already in, or met before in the run.
size_t firstRepeat(const std::set<std::string> &earlier, const std::vector<std::string> &run) {
    // Starting from the earlier paths makes one rule cover both kinds of repeat: insert reports
    // false for a path from before and for one met earlier in the run.
    std::set<std::string> seen = earlier;
    for (size_t i = 0; i < run.size(); ++i)
        if (!seen.insert(run[i]).second)
            return i;
    // No repeat, so the whole run goes in.
    return run.size();
}

// Compares insertRun with a plain std::set model over runs from 1 to 20000 records. A case such as
// length 4, repeat at 3 of 0, copies path 0 over path 3, so three records go in.
TEST(AssetPathTableTest, RunsOfEveryLengthStopWhereInsertingOneByOneWould) {
    struct Case {
        size_t length;
        long repeatAt; // -1: none
        long repeatOf; // index in the run of the path repeated, or -1: a path read earlier
    } cases[] = {
        {1, -1, -1},     {1, 0, -1},       {4, 3, 0},       {5, -1, -1},
        {63, 62, 61},    {64, -1, -1},     {65, 64, -1},    {1000, 500, 499},
        {5000, 4999, 0}, {5000, 2500, -1}, {20000, -1, -1}, {20000, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " repeat at " +
                     std::to_string(c.repeatAt) + " of " + std::to_string(c.repeatOf));
        std::deque<std::string> texts;
        std::vector<AssetConfig> earlier;
        std::set<std::string> earlierPaths;
        for (int i = 0; i < 300; ++i) {
            earlierPaths.insert(texts.emplace_back("before/" + std::to_string(i)));
            earlier.push_back({"n", texts.back(), "b"});
        }
        std::vector<std::string> paths;
        // Mixes short and long paths: index 3 gives "run/3", index 4 gives
        // "run/4/long/enough/to/fold".
        for (size_t i = 0; i < c.length; ++i)
            paths.push_back("run/" + std::to_string(i) + (i % 3 ? "/long/enough/to/fold" : ""));
        // "before/7" is among the 300 paths inserted ahead of the run, so it serves as the repeat
        // of an earlier path.
        if (c.repeatAt >= 0)
            paths[size_t(c.repeatAt)] = c.repeatOf >= 0 ? paths[size_t(c.repeatOf)] : "before/7";
        std::vector<AssetConfig> run;
        std::vector<size_t> hashes;
        for (const auto &p : paths) {
            run.push_back({"n", p, "b"});
            hashes.push_back(AssetPathTable::hashOf(p));
        }

        AssetPathTable table;
        std::vector<size_t> earlierHashes;
        for (const auto &r : earlier)
            earlierHashes.push_back(AssetPathTable::hashOf(r.Path));
        // The earlier paths are all distinct, so this run must go in whole; otherwise the size
        // check further down would start from a wrong base.
        ASSERT_EQ(table.insertRun(earlier.data(), earlierHashes.data(), earlier.size()),
                  earlier.size());
        // Taken from the model and not from repeatAt, so the expected stop depends only on the
        // paths themselves.
        const size_t expected = firstRepeat(earlierPaths, paths);
        EXPECT_EQ(table.insertRun(run.data(), hashes.data(), run.size()), expected);
        EXPECT_EQ(table.size(), earlier.size() + expected);
        for (size_t i = 0; i < run.size(); ++i) {
            AssetConfig *found = table.find(run[i].Path);
            // Records before the repeat are found as themselves, the repeat finds the record
            // it repeats, and none from the repeat on went in.
            if (i < expected)
                EXPECT_EQ(found, &run[i]) << i;
            else if (i == expected)
                EXPECT_TRUE(found && found != &run[i]) << i;
            else
                EXPECT_NE(found, &run[i]) << i;
        }
        for (size_t i = 0; i < earlier.size(); ++i)
            EXPECT_EQ(table.find(earlier[i].Path), &earlier[i]);
        EXPECT_EQ(table.find("run/absent"), nullptr);
    }
}

// Hashes chosen to pile up: one home slot and one tag for many paths (full windows, tag
// matches of other paths), homes at the table's last slots (windows that would run past its
// end and probes that wrap to its start).
TEST(AssetPathTableTest, PiledUpHashesStillFindEveryPathAndRefuseRepeats) {
    AssetPathTable table;
    table.reserve(200);
    const size_t capacity = table.capacity();
    // Room for 200 records at no more than half full takes at least 400 slots.
    ASSERT_GE(capacity, 400u);
    struct Case {
        const char *name;
        size_t hash;
        size_t records;
    } cases[] = {
        {"one home, one tag", 7, 40},
        {"one home, tags apart", 100, 20}, // the tag differs per record, see below
        {"last slot", capacity - 1, 12},
        {"two before the end", capacity - 2, 12},
        {"a full window's length before the end", capacity - AssetPathTable::WINDOW, 12},
    };
    std::deque<std::string> texts;
    std::deque<AssetConfig> records;
    std::vector<std::pair<AssetConfig *, size_t>> inserted;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.records; ++i) {
            const std::string &path =
                texts.emplace_back(std::string(c.name) + "/" + std::to_string(i));
            size_t hash = c.hash;
            // Only bits from 40 upward change: record 0 adds 1 << 40, record 1 adds 2 << 40. The
            // low bits stay 100, which keeps the home slot the same.
            if (c.hash == 100)
                hash |= uint64_t(i + 1) << 40;
            records.push_back({"n", path, "b"});
            ASSERT_TRUE(table.insert(&records.back(), hash)) << path;
            inserted.emplace_back(&records.back(), hash);
            // Tried right after its twin went in, so the refusal is tested at each depth of the
            // pile and not only once it is full.
            AssetConfig again{"other", path, "c"};
            EXPECT_FALSE(table.insert(&again, hash)) << "a repeat is refused: " << path;
        }
    }
    // The cases add 40 + 20 + 12 + 12 + 12 = 96 records, fewer than the 200 reserved.
    EXPECT_EQ(table.capacity(), capacity) << "no growth while within the reserve";
    EXPECT_EQ(table.size(), inserted.size());
    // Lookups must pass the same made-up hash as the insertion; the real hash of the path would
    // start the probe elsewhere.
    for (auto [record, hash] : inserted)
        EXPECT_EQ(table.find(record->Path, hash), record) << record->Path;
    // An absent path with a crowded hash has to get past the records sharing it and still end in
    // nullptr.
    EXPECT_EQ(table.find("one home, one tag/absent", 7), nullptr);
    EXPECT_EQ(table.find("last slot/absent", capacity - 1), nullptr);
    // Growing hashes the real paths again: every record must survive it.
    table.reserve(5000);
    EXPECT_GT(table.capacity(), capacity);
    for (auto [record, hash] : inserted)
        EXPECT_EQ(table.find(record->Path), record) << record->Path;
}

// Growth happens when a record would take the table past half full, not on reaching half. The
// starting counts include an empty table, both sides of the first limit (31 and 32) and a table
// that has already grown several times.
TEST(AssetPathTableTest, GrowsOnlyPastHalfFullAndKeepsEveryRecord) {
    for (size_t startWith : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(4096)}) {
        SCOPED_TRACE("start with " + std::to_string(startWith));
        std::deque<std::string> texts;
        std::deque<AssetConfig> records;
        AssetPathTable table;
        auto add = [&] {
            // The size is read before the new text is added, so the names run g/0, g/1 and so on
            // without repeats.
            records.push_back({"n", texts.emplace_back("g/" + std::to_string(texts.size())), "b"});
            return table.insert(&records.back());
        };
        for (size_t i = 0; i < startWith; ++i)
            ASSERT_TRUE(add());
        // Fill up to exactly half, then one more.
        size_t capacity = std::max<size_t>(table.capacity(), 64);
        // From an empty start the capacity is taken as 64 and filled to 32 records. From 4096
        // records the table should already have 8192 slots, so nothing is added here.
        while (table.size() < capacity / 2)
            ASSERT_TRUE(add());
        EXPECT_EQ(table.capacity(), capacity) << "half full is still room";
        // With 64 slots this is record 33, and the capacity becomes 128.
        ASSERT_TRUE(add());
        EXPECT_EQ(table.capacity(), capacity * 2) << "one past half doubles it";
        EXPECT_EQ(table.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(table.find(records[i].Path), &records[i]) << i;
    }
}

TEST(AssetPathTableTest, RefusesMoreRecordsThanItsSlotsCanNumber) {
    AssetConfig a{"n", "p/a", "b"};
    AssetPathTable table;
    ASSERT_TRUE(table.insert(&a));
    const size_t capacity = table.capacity();
    EXPECT_THROW(table.reserve(AssetPathTable::MAX_RECORDS), std::bad_alloc);
    // Covers a count so large that doubling it no longer fits in size_t.
    EXPECT_THROW(table.reserve(SIZE_MAX), std::bad_alloc);
    EXPECT_EQ(table.capacity(), capacity);
    EXPECT_EQ(table.find("p/a"), &a) << "a refused reserve changes nothing";
}

// Records come in runs from separate blocks (one per index), single records and runs cut short
// by a repeat; the table finds each by its own address.
TEST(AssetPathTableTest, RecordsFromManyBlocksAreFoundAsThemselves) {
    // When the outer vector grows, the inner vectors are moved and keep their buffers, so record
    // addresses already in the table stay valid.
    std::vector<std::vector<AssetConfig>> blocks;
    std::deque<std::string> texts;
    AssetPathTable table;
    size_t expectedSize = 0;
    for (int b = 0; b < 12; ++b) {
        auto &block = blocks.emplace_back();
        // Lengths double from 1 to 2048 records, 4095 in all.
        size_t length = size_t(1) << b;
        for (size_t i = 0; i < length; ++i)
            block.push_back(
                {"n", texts.emplace_back("blk" + std::to_string(b) + "/" + std::to_string(i)),
                 "b"});
        // Every third block repeats, half way through, a path of the first block.
        if (b % 3 == 2)
            block[length / 2].Path = blocks[0][0].Path;
        std::vector<size_t> hashes;
        for (const auto &r : block)
            hashes.push_back(AssetPathTable::hashOf(r.Path));
        // Blocks 2, 5, 8 and 11 are cut at half: block 2 has four records, its index 2 repeats,
        // and two go in.
        size_t want = b % 3 == 2 ? length / 2 : length;
        EXPECT_EQ(table.insertRun(block.data(), hashes.data(), block.size()), want) << b;
        expectedSize += want;
    }
    EXPECT_EQ(table.size(), expectedSize);
    for (size_t b = 0; b < blocks.size(); ++b) {
        size_t want = b % 3 == 2 ? blocks[b].size() / 2 : blocks[b].size();
        for (size_t i = 0; i < blocks[b].size(); ++i) {
            AssetConfig *found = table.find(blocks[b][i].Path);
            // Records after the repeat must be absent. The repeat itself is left out here, because
            // its path does find a record, the first one of block 0, as checked at the end.
            if (i < want)
                EXPECT_EQ(found, &blocks[b][i]) << b << "/" << i;
            else if (blocks[b][i].Path != blocks[0][0].Path)
                EXPECT_EQ(found, nullptr) << b << "/" << i;
        }
    }
    EXPECT_EQ(table.find(blocks[0][0].Path), &blocks[0][0]);
}

// Every byte of a path counts: paths of any length that differ in one byte, wherever it is
// (the hash reads its tail as overlapping words), hash apart.
TEST(AssetPathTableTest, EveryByteOfThePathChangesItsHash) {
    // Starts at the empty path and takes each length up to 80, so tails of many sizes are met.
    for (size_t length = 0; length <= 80; ++length) {
        std::string path(length, 'p');
        for (size_t i = 0; i < length; ++i)
            path[i] = char('a' + i % 26);
        size_t base = AssetPathTable::hashOf(path);
        for (size_t i = 0; i < length; ++i) {
            std::string other = path;
            // Flips the lowest bit only, the smallest change a byte can have: 'a' (0x61) becomes
            // 0x60.
            other[i] ^= 0x01;
            EXPECT_NE(AssetPathTable::hashOf(other), base) << "length " << length << " byte " << i;
        }
        // A path must also differ from itself with one byte added, so the length cannot drop out
        // of the hash.
        EXPECT_NE(AssetPathTable::hashOf(path + 'p'), base) << "length " << length;
    }
}

} // namespace
} // namespace velmor
