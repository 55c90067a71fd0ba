// velmor-pack and the archive reader around symlinks and odd names: links inside the content
// root are archived under their own names, links out of it are refused, folder loops are not
// followed, "./a.txt" is "a.txt", `list` prints hostile names on one line, and extraction never
// writes through a link planted in its target.
#include "pack/ArchiveWriter.h"
#include "update/FilePack20.h"

#include "ArchiveBytes.h"
#include "PackProgram.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace velmor::test {
namespace {

using Result = PackRun;

// The one link a case plants below `src`.
fs::path firstLink(const fs::path &src) {
    for (const auto &entry : fs::recursive_directory_iterator(src))
        if (entry.is_symlink())
            return entry.path();
    return {};
}

std::map<std::string, std::string> unpacked(const std::string &archive, const fs::path &target) {
    client::FilePack20 reader(archive, client::PackMode::Read);
    reader.UnPackFile(target.string());
    EXPECT_EQ(reader.Error(), "");
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(target))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(target).string()] = readText(entry.path());
    return files;
}

TEST(PackSymlinkTest, LinksInsideTheRootAreArchivedUnderTheirOwnNamesAndLoopsAreNotFollowed) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    writeText(src / "a.txt", "alpha");
    writeText(src / "dir/b.txt", "beta");
    fs::create_symlink("a.txt", src / "link.txt");
    fs::create_symlink("dir", src / "alias");
    fs::create_symlink("..", src / "dir/up");            // back to the root: a loop
    fs::create_symlink("missing.txt", src / "gone.txt"); // dangling
    Result r = runPack("archive " + src.string() + " " + dir / "out.bytes");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dir/up: a symlink to a folder that holds it, not followed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("gone.txt: a broken symlink"), std::string::npos) << r.err;
    EXPECT_EQ(unpacked(dir / "out.bytes", dir.path() / "x"),
              (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                  {"alias/b.txt", "beta"},
                                                  {"dir/b.txt", "beta"},
                                                  {"link.txt", "alpha"}}));
}

TEST(PackSymlinkTest, ALinkThatLeadsOutsideTheRootIsRefusedAndNothingIsWritten) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &src, const fs::path &outside)> plant;
    };
    const Case cases[] = {
        {"relative file link",
         [](const fs::path &src, const fs::path &) {
             fs::create_symlink("../outside/secret.txt", src / "s.txt");
         }},
        {"absolute file link",
         [](const fs::path &src, const fs::path &o) {
             fs::create_symlink(o / "secret.txt", src / "deep/s.txt");
         }},
        {"folder link",
         [](const fs::path &src, const fs::path &o) { fs::create_symlink(o, src / "ext"); }},
        {"system file", [](const fs::path &src,
                           const fs::path &) { fs::create_symlink("/etc/hostname", src / "h"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path src = dir.path() / "src", outside = dir.path() / "outside";
        writeText(src / "deep/ok.txt", "fine");
        writeText(outside / "secret.txt", "secret");
        c.plant(src, outside);
        Result r = runPack("archive " + src.string() + " " + dir / "out.bytes");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("leads outside the content root"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.bytes"));

        // The same tree as a pack of a content build: its bundles must not carry the secret. A
        // relative link would lead elsewhere once moved, so only absolute ones are tried.
        if (fs::read_symlink(firstLink(src)).is_relative())
            continue;
        const fs::path tree = dir.path() / "tree";
        writeText(tree / "game/lua/Main.lua", "function Main() end\n");
        fs::rename(src, tree / "game/assets");
        r = runPack("content " + tree.string() + " --version 1.0.0 --out " + dir / "content");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("leads outside the content root"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "content/builtin/version.txt"));
    }
}

TEST(PackSymlinkTest, NamesThatResolveToOneFileAreDuplicatesAndClimbingNamesAreRefused) {
    TempDir dir;
    writeText(dir.path() / "f", "x");
    struct Case {
        std::vector<std::string> names;
        const char *error; // nullptr: valid
    } cases[] = {
        {{"a.txt", "./a.txt"}, "duplicate entry name"},
        {{"a/b", "a//b"}, "duplicate entry name"},
        {{"a/b", "a/./b/"}, "duplicate entry name"},
        {{"../a"}, "must stay inside"},
        {{"a/../../b"}, "must stay inside"},
        {{"/abs"}, "must stay inside"},
        {{"a\\b"}, "must stay inside"},
        {{"a.txt", "b.txt", "dir/a.txt"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        std::vector<pack::ArchiveFile> files;
        for (const auto &name : c.names)
            files.push_back({name, dir / "f", 1});
        try {
            pack::ArchiveWriter::validate(files);
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const std::runtime_error &e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // The reader agrees: two entries that land on one file are a duplicate, nothing written.
    writeText(dir.path() / "dup.bytes", contiguous({{"a.txt", "1"}, {"./a.txt", "2"}}));
    client::FilePack20 reader(dir / "dup.bytes", client::PackMode::Read);
    reader.UnPackFile(dir / "t");
    EXPECT_NE(reader.Error().find("duplicate"), std::string::npos) << reader.Error();
    EXPECT_FALSE(fs::exists(dir.path() / "t/a.txt"));
}

TEST(PackSymlinkTest, ListPrintsEveryNameOnOneLineWithControlCharactersEscaped) {
    TempDir dir;
    const std::string hostile = "x\x1b[2J\nforged 0 0\r\\";
    writeText(dir.path() / "a.bytes", contiguous({{hostile, "abc"}, {"plain", "d"}}));
    Result r = runPack("list " + dir / "a.bytes");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string table = std::to_string(tableSize({{hostile, 0, 0}, {"plain", 0, 0}}));
    EXPECT_EQ(r.out, "x\\x1b[2J\\x0aforged 0 0\\x0d\\x5c " + table + " 3\nplain " +
                         std::to_string(std::stoi(table) + 3) + " 1\n");
}

TEST(PackSymlinkTest, ExtractionNeverWritesThroughAPlantedSymlink) {
    TempDir dir;
    const fs::path target = dir.path() / "target", outside = dir.path() / "outside";
    writeText(outside / "victim.txt", "untouched");
    fs::create_directories(target);
    fs::create_symlink(outside / "victim.txt", target / "a.txt");
    fs::create_symlink(outside, target / "sub");
    writeText(dir.path() / "p.bytes", contiguous({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}));
    client::FilePack20 reader(dir / "p.bytes", client::PackMode::Read);
    reader.UnPackFile(target.string());
    EXPECT_NE(reader.Error().find("passes through a symlink"), std::string::npos) << reader.Error();
    EXPECT_EQ(readText(outside / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside / "b.txt"));
    EXPECT_FALSE(fs::is_symlink(target / "a.txt")) << "the link was replaced by the file";
    EXPECT_EQ(readText(target / "a.txt"), "new a");
    // The same through the tool.
    fs::remove(target / "a.txt");
    fs::create_symlink(outside / "victim.txt", target / "a.txt");
    Result r = runPack("extract " + dir / "p.bytes" + " " + target.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(readText(outside / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside / "b.txt"));
}

} // namespace
} // namespace velmor::test
