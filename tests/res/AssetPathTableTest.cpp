#include "res/AssetPathTable.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(AssetPathTableTest, FindsEveryRecordAcrossGrowthAndRefusesDuplicates) {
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
    for (size_t i = 0; i < records.size(); i += 997)
        EXPECT_EQ(table.find(paths[i]), &records[i]);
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
    ASSERT_TRUE(table.insert(&a, 42));
    ASSERT_TRUE(table.insert(&b, 42));
    EXPECT_EQ(table.find("x/a", 42), &a);
    EXPECT_EQ(table.find("x/b", 42), &b);
    EXPECT_EQ(table.find("x/c", 42), nullptr);
    table.reserve(1000); // rehashing recomputes real hashes; both must survive it
    EXPECT_EQ(table.find("x/a"), &a);
    EXPECT_EQ(table.find("x/b"), &b);
}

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
        std::vector<AssetConfig> run;
        std::vector<size_t> hashes;
        for (auto path : c.paths) {
            run.push_back({"n", path, "b"});
            hashes.push_back(AssetPathTable::hashOf(path));
        }
        EXPECT_EQ(table.insertRun(run.data(), hashes.data(), run.size()), c.inserted);
        EXPECT_EQ(table.size(), 1 + c.inserted);
        for (size_t i = 0; i < run.size(); ++i)
            EXPECT_EQ(table.find(run[i].Path) == &run[i], i < c.inserted) << run[i].Path;
        EXPECT_EQ(table.find("a/0"), &earlier[0]);
    }
}

// Every byte of a path counts: paths of any length that differ in one byte, wherever it is
// (the hash reads its tail as overlapping words), hash apart.
TEST(AssetPathTableTest, EveryByteOfThePathChangesItsHash) {
    for (size_t length = 0; length <= 80; ++length) {
        std::string path(length, 'p');
        for (size_t i = 0; i < length; ++i)
            path[i] = char('a' + i % 26);
        size_t base = AssetPathTable::hashOf(path);
        for (size_t i = 0; i < length; ++i) {
            std::string other = path;
            other[i] ^= 0x01;
            EXPECT_NE(AssetPathTable::hashOf(other), base) << "length " << length << " byte " << i;
        }
        EXPECT_NE(AssetPathTable::hashOf(path + 'p'), base) << "length " << length;
    }
}

} // namespace
} // namespace velmor
