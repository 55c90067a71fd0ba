#include "res/AssetPathTable.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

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

} // namespace
} // namespace velmor
