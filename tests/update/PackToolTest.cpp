// velmor-pack: the writers' exact bytes, the limits, and round trips through the client's reader.
#include "pack/ArchiveWriter.h"
#include "pack/Commands.h"
#include "pack/IndexWriter.h"

#include "res/IndexReader.h"
#include "ui/UIPackageReader.h"
#include "update/FilePack20.h"

#include "ArchiveBytes.h"
#include "PackProgram.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace velmor::pack {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

using Result = test::PackRun;

// Runs one command in this process, the way main() dispatches it.
Result run(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    const Command *command = findCommand(args.at(0));
    if (!command)
        return {-1, "", "no such command"};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = command->run(static_cast<int>(argv.size()), argv.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, out, ::testing::internal::GetCapturedStderr()};
}

std::map<std::string, std::string> tree(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = readText(entry.path());
    }
    return files;
}

std::vector<std::string> leftovers(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

class PackToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string binary;
        for (int i = 0; i < 256; ++i)
            binary.push_back(static_cast<char>(i));
        _files = {{"Main.lua", "require 'game'\n"},
                  {"lua/game.lua", "return {}\n"},
                  {"base/ui/Hotupdate_fui.bytes", binary},
                  {"base/ui/empty.bytes", ""},
                  {"sounds/\xe7\x89\x8c.wav", "RIFF"},
                  {"z/deep/er/file.txt", std::string(70000, 'z')}};
        for (const auto &[name, content] : _files)
            writeText(_dir.path() / "src" / name, content);
    }

    TempDir _dir;
    std::map<std::string, std::string> _files;
};

TEST_F(PackToolTest, TableBytesAreExact) {
    std::vector<ArchiveFile> files{{"b", "", 3}, {"a/c", "", 1}};
    const std::string expected("\0\0\x02\0"
                               "\x01\0b\x1c\0\0\0\x03\0\0\0"
                               "\x03\0a/c\x1f\0\0\0\x01\0\0\0",
                               4 + 11 + 13);
    EXPECT_EQ(ArchiveWriter::table(files), expected);
}

TEST_F(PackToolTest, ArchiveRoundTripsThroughTheClientReader) {
    std::string out = _dir / "out/asset_pack.bytes";
    Result r = run({"archive", _dir / "src", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("archive: wrote " + out + " (6 files, "), std::string::npos) << r.out;

    // Stable order and contiguous data: the archive equals the reference layout byte for byte.
    std::vector<std::pair<std::string, std::string>> sorted(_files.begin(), _files.end());
    std::string reference = test::contiguous(sorted);
    reference[0] = reference[1] = 0;
    EXPECT_EQ(readText(out), reference);

    client::FilePack20 pack(out, client::PackMode::Read);
    pack.UnPackFile(_dir / "unpacked");
    ASSERT_TRUE(pack.Complete());
    EXPECT_EQ(pack.Error(), "");
    EXPECT_EQ(tree(_dir.path() / "unpacked"), _files);

    Result extracted = run({"extract", out, _dir / "extracted"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "extract: wrote 6 files into " + (_dir / "extracted") + "\n");
    EXPECT_EQ(tree(_dir.path() / "extracted"), _files);
}

TEST_F(PackToolTest, ArchiveLeavesOutItsOwnOutputAndFilteredExtensions) {
    writeText(_dir.path() / "src/skip.meta", "meta");
    std::string out = _dir / "src/self.bytes";
    ASSERT_EQ(run({"archive", _dir / "src", out, "--filter", ".meta|.tmp"}).status, 0);
    std::string first = readText(out);
    Result again = run({"archive", _dir / "src", out, "--filter", ".meta|.tmp"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readText(out), first) << "the earlier output is not packed into the new one";

    Result listed = run({"list", out});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find("skip.meta"), std::string::npos);
    EXPECT_EQ(listed.out.find("self.bytes"), std::string::npos);
    EXPECT_NE(listed.out.find("Main.lua "), std::string::npos);
}

TEST_F(PackToolTest, ListPrintsNameOffsetAndLength) {
    std::vector<test::RawEntry> entries{{"late", 0, 2}, {"early", 0, 3}};
    auto t = static_cast<int32_t>(test::tableSize(entries));
    entries[0].offset = t + 3;
    entries[1].offset = t;
    writeText(_dir / "a.bytes", test::archive(entries, "abcde"));
    Result r = run({"list", _dir / "a.bytes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "late " + std::to_string(t + 3) + " 2\nearly " + std::to_string(t) + " 3\n");

    entries[0].len = 50;
    writeText(_dir / "bad.bytes", test::archive(entries, "abcde"));
    Result bad = run({"list", _dir / "bad.bytes"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("\"late\" lies outside the archive"), std::string::npos) << bad.err;
}

TEST_F(PackToolTest, ValidateNamesEveryLimit) {
    struct Case {
        const char *name;
        std::vector<ArchiveFile> files;
        const char *error;
    };
    std::vector<ArchiveFile> tooMany(65536, ArchiveFile{"", "", 0});
    for (size_t i = 0; i < tooMany.size(); ++i)
        tooMany[i].name = std::to_string(i);
    std::vector<ArchiveFile> maxCount(tooMany.begin(), tooMany.end() - 1);
    const Case cases[] = {
        {"65536 entries", tooMany, "too many files: 65536"},
        {"long name", {{std::string(65536, 'n'), "", 1}}, "name too long"},
        {"file of 2 GiB", {{"big", "", int64_t{1} << 31}}, "over 2 GiB"},
        {"archive of 2 GiB", {{"a", "", INT32_MAX - 20}, {"b", "", 20}}, "below 2^31"},
        {"duplicate", {{"x", "", 1}, {"x", "", 1}}, "duplicate entry name: x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ArchiveWriter::validate(c.files);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(ArchiveWriter::validate(maxCount));
    EXPECT_NO_THROW(
        ArchiveWriter::validate({{std::string(65535, 'n'), "", INT32_MAX - 65535 - 14}}));
}

TEST_F(PackToolTest, FailuresWriteNothingPartial) {
    std::string out = _dir / "keep.bytes";
    writeText(out, "previous archive");
    // Too large: refused before anything is written.
    EXPECT_THROW(ArchiveWriter::write({{"big", _dir / "src/Main.lua", int64_t{1} << 31}}, out),
                 std::runtime_error);
    // A source that vanished after it was listed: fails half way through the data.
    EXPECT_THROW(
        ArchiveWriter::write(
            {{"Main.lua", _dir / "src/Main.lua", 15}, {"gone", _dir / "src/gone", 4}}, out),
        std::runtime_error);
    // A source that changed size after it was listed.
    EXPECT_THROW(ArchiveWriter::write({{"Main.lua", _dir / "src/Main.lua", 3}}, out),
                 std::runtime_error);
    EXPECT_EQ(readText(out), "previous archive");
    EXPECT_TRUE(leftovers(_dir.path()).empty());

    Result missing = run({"archive", _dir / "nothing-here", _dir / "new.bytes"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such directory"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(_dir / "new.bytes"));
}

TEST_F(PackToolTest, ExtractRefusesBadArchivesClearly) {
    Result missing = run({"extract", _dir / "none.bytes", _dir / "target"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos);
    EXPECT_FALSE(fs::exists(_dir / "target")) << "no empty folder for a mistyped archive";

    writeText(_dir / "evil.bytes", test::contiguous({{"../escaped", "x"}}));
    Result evil = run({"extract", _dir / "evil.bytes", _dir / "target"});
    EXPECT_EQ(evil.status, 1);
    EXPECT_NE(evil.err.find("outside the target directory"), std::string::npos) << evil.err;
    EXPECT_FALSE(fs::exists(_dir / "escaped"));
}

TEST_F(PackToolTest, IndexBytesAreExact) {
    IndexWriter writer;
    writer.add({"n", "p", ""});
    EXPECT_EQ(writer.bytes(), std::string("\0\0\0\x01\0\x01n\0\x01p\0\0", 12));
    EXPECT_EQ(IndexWriter().bytes(), std::string(4, '\0'));

    IndexWriter limits;
    EXPECT_NO_THROW(limits.add({std::string(32767, 'a'), "x", "b"}));
    EXPECT_EQ(limits.bytes().substr(4, 2), "\x7f\xff");
    EXPECT_THROW(limits.add({"n", std::string(32768, 'p'), "b"}), std::runtime_error);
    EXPECT_THROW(limits.add({"other", "x", "c"}), std::runtime_error) << "path x is taken";
    EXPECT_EQ(limits.size(), 1u);
}

TEST_F(PackToolTest, IndexFromRecordsAndJsonReadsBackInOrder) {
    writeText(_dir / "records.json",
              R"([{"Name": "Hotupdate_fui", "Path": "base/embed/ui/Hotupdate_fui.bytes",
                   "PackPath": "base/embed/ui.bundle"},
                  {"name": "click", "path": "base/embed/click.wav", "packPath": "base/embed/s.bundle"},
                  ["atlas0", "base/embed/ui/Hotupdate_atlas0.png", "base/embed/ui.bundle"]])");
    std::string out = _dir / "base/embed/asset_config.bytes";
    Result r =
        run({"index", out, "--record", "first", "a/first", "b1", "--json", _dir / "records.json",
             "--record", "last", "a/last", "", "after", "a/after", "b2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "index: wrote " + out + " (6 records)\n");

    std::string bytes = readText(out);
    IndexReader reader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ASSERT_EQ(reader.readInt(), 6);
    const std::vector<std::array<std::string, 3>> expected{
        {"first", "a/first", "b1"},
        {"Hotupdate_fui", "base/embed/ui/Hotupdate_fui.bytes", "base/embed/ui.bundle"},
        {"click", "base/embed/click.wav", "base/embed/s.bundle"},
        {"atlas0", "base/embed/ui/Hotupdate_atlas0.png", "base/embed/ui.bundle"},
        {"last", "a/last", ""},
        {"after", "a/after", "b2"}};
    for (const auto &record : expected) {
        EXPECT_EQ(reader.readString(), record[0]);
        EXPECT_EQ(reader.readString(), record[1]);
        EXPECT_EQ(reader.readString(), record[2]);
    }
    EXPECT_EQ(reader.position(), bytes.size());

    Result listed = run({"index", "--list", out});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("click base/embed/click.wav base/embed/s.bundle\n"),
              std::string::npos);
}

TEST_F(PackToolTest, ProgramReadsAJsonFileGivenAfterOut) {
    writeText(_dir / "list.json", R"({"records": [["a", "base/x/a.bytes", "base/x/b.bundle"],
                                                 {"name": "n", "path": "p", "pack_path": "q"}]})");
    std::string out = _dir / "asset_config.bytes";
    Result r = test::runPack(out + " " + (_dir / "list.json"));
    EXPECT_EQ(r.status, 2) << "no command given";
    r = test::runPack("index " + out + " " + (_dir / "list.json"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(out), std::string("\0\0\0\x02", 4) +
                                 std::string("\0\x01"
                                             "a",
                                             3) +
                                 std::string("\0\x0e"
                                             "base/x/a.bytes",
                                             16) +
                                 std::string("\0\x0f"
                                             "base/x/b.bundle",
                                             17) +
                                 std::string("\0\x01n\0\x01p\0\x01q", 9));
}

TEST_F(PackToolTest, IndexInputErrorsKeepTheOldIndex) {
    std::string out = _dir / "asset_config.bytes";
    writeText(out, "old");
    writeText(_dir / "broken.json", "[{\"Name\": ");
    writeText(_dir / "nokey.json", R"([{"Name": "n", "Path": "p"}])");
    const std::vector<std::vector<std::string>> failing{
        {"index", out, "--json", _dir / "broken.json"},
        {"index", out, "--json", _dir / "nokey.json"},
        {"index", out, "--json", _dir / "absent.json"},
        {"index", out, "--record", "a", "same", "b", "--record", "c", "same", "d"},
    };
    for (const auto &args : failing) {
        SCOPED_TRACE(args[3]);
        Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("velmor-pack index: ", 0), 0u) << r.err;
        EXPECT_EQ(readText(out), "old");
    }
    EXPECT_EQ(run({"index", out, "--record", "a", "b"}).status, 2) << "an incomplete record";
    EXPECT_EQ(run({"index", out, "--record", "a", "b", "c", "d"}).status, 2);
    EXPECT_TRUE(leftovers(_dir.path()).empty());
}

TEST_F(PackToolTest, ProgramRoundTripGivesTheSameTree) {
    std::string out = _dir / "Pack.byte";
    Result archived = test::runPack("archive " + (_dir / "src") + " " + out);
    ASSERT_EQ(archived.status, 0) << archived.err;
    Result extracted = test::runPack("extract " + out + " " + (_dir / "copy"));
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "") << "no progress bar when stderr is not a terminal";
    EXPECT_EQ(tree(_dir.path() / "copy"), _files);
}

TEST_F(PackToolTest, ProgramAnswersHelpAndRejectsBadUsage) {
    for (const char *command : {"archive", "list", "extract", "index", "bundle", "content", "ui"}) {
        SCOPED_TRACE(command);
        Result r = test::runPack(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: velmor-pack ") + command, 0), 0u) << r.out;
    }
    Result help = test::runPack("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("archive"), std::string::npos);
    EXPECT_EQ(test::runPack("").status, 2);
    Result unknown = test::runPack("unpack x y");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command 'unpack'"), std::string::npos);
    Result usage = test::runPack("archive onlyone");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 1) << "one line: " << usage.err;
}

TEST_F(PackToolTest, UiCompilesAPackageSourceIntoADescriptorTheReaderLoads) {
    const std::string source = _dir / "Hall.json";
    writeText(source, R"({"name": "Hall", "components": [{"name": "Main", "width": 320,
                          "height": 200, "children": [{"kind": "text", "name": "title",
                          "x": 4, "y": 8, "width": 100, "height": 20, "text": "Hello"}]}]})");
    const std::string out = _dir / "ui/Hall_fui.bytes";
    Result compiled = test::runPack("ui " + source + " " + out);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::string bytes = readText(out);
    auto package = ui::UIPackageReader::read(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(package.name, "Hall");
    ASSERT_EQ(package.components.size(), 1u);
    EXPECT_EQ(package.components[0].name, "Main");
    EXPECT_EQ(package.components[0].width, 320);

    struct Case {
        const char *name;
        std::string args;
        int status;
        std::string reason;
    };
    writeText(_dir / "bad.json", R"({"name": "Bad", "components": [{"width": "wide"}]})");
    writeText(_dir / "broken.json", "{\"name\": ");
    const Case cases[] = {
        {"a bad component", "ui " + (_dir / "bad.json") + " " + (_dir / "bad_fui.bytes"), 1,
         "bad.json"},
        {"JSON that does not parse", "ui " + (_dir / "broken.json") + " " + (_dir / "b_fui.bytes"),
         1, "broken.json"},
        {"a missing source", "ui " + (_dir / "none.json") + " " + (_dir / "n_fui.bytes"), 1,
         "cannot read"},
        {"no output named", "ui " + source, 2, "expected SRC.json and OUT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = test::runPack(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(_dir / "bad_fui.bytes"));
    EXPECT_FALSE(fs::exists(_dir / "b_fui.bytes"));
}

} // namespace
} // namespace velmor::pack
