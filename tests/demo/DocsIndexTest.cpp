// The documentation index links every page in docs/, and every page it links exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

const fs::path DOCS = fs::path(VELMOR_SOURCE_DIR) / "docs";

// Reads the whole file into one string, as a link may stand anywhere in it, and returns the
// distinct link targets, so a page linked twice counts once. A file that can't be opened gives an
// empty set.
std::set<std::string> linkedPages(const fs::path &file) {
    std::ifstream in(file);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> pages;
    // Matches a target made of a bare file name, as in "](operations.md)". A slash or a "#section"
    // suffix falls outside the character class, so such links are not collected.
    std::regex link(R"(\]\(([A-Za-z0-9_.-]+\.md)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it)
        pages.insert((*it)[1]);
    return pages;
}

TEST(DocsIndexTest, IndexLinksEveryPageAndOnlyPagesThatExist) {
    auto linked = linkedPages(DOCS / "README.md");
    ASSERT_FALSE(linked.empty());
    // Walks the top level of docs/ without descending. The index itself is exempt from being
    // linked.
    for (const auto &entry : fs::directory_iterator(DOCS)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".md" && name != "README.md")
            EXPECT_TRUE(linked.count(name)) << "docs/README.md does not link " << name;
    }
    for (const auto &page : linked)
        EXPECT_TRUE(fs::exists(DOCS / page)) << "docs/README.md links a missing page " << page;
}

TEST(DocsIndexTest, TopLevelReadmeLinksTheIndexAndTheUserGuides) {
    std::ifstream in(fs::path(VELMOR_SOURCE_DIR) / "README.md");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const char *page : {"docs/README.md", "docs/operations.md", "docs/content-authoring.md",
                             "docs/script-api.md"}) {
        // The parentheses tie the match to a link target, so a page merely mentioned in the text
        // does not count.
        EXPECT_NE(text.find(std::string("(") + page + ")"), std::string::npos) << page;
        EXPECT_TRUE(fs::exists(fs::path(VELMOR_SOURCE_DIR) / page)) << page;
    }
    // The two commands come first.
    EXPECT_LT(text.find("./run demo"), text.find("## "));
    // A command that is absent gives npos, the largest value, so the comparison fails then too.
    EXPECT_LT(text.find("./run test"), text.find("## "));
}

} // namespace
