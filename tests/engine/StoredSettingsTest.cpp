/*
 * Tests a settings store that reads its JSON file when constructed, keeps changes in memory and
 * writes them only on save(). Each test works in its own temporary folder, and a restart is played
 * by building a second store on the same path. The log is captured to check that bad input gives a
 * warning and a failed save an error, while the values stay usable.
 */
#include "engine/StoredSettings.h"
#include "EngineTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <vector>

#include <sys/resource.h>

namespace velmor::engine {
namespace {

using test::LogCapture;
using velmor::test::TempDir;

// Writes beyond `bytes` fail with EFBIG (not the signal) while it lives.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops; with its default action, a write past the
    // limit would end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &_old);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        rlimit lower = _old;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Undone in reverse order: the limit goes back up first, so no write can raise the signal once
    // the old handler is active.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }

private:
    // Both are settings of the whole process, kept here so they can be put back exactly.
    rlimit _old{};
    void (*_oldHandler)(int) = nullptr;
};

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string when the file can't be opened, the same as for an empty file.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoredSettingsTest, ValuesSurviveARestartOfTheStore) {
    TempDir dir;
    std::string path = dir.file("nested/folder/settings.json");
    {
        // This capture takes the warning about the file that doesn't exist yet. The second store
        // gets a capture of its own, which must stay empty.
        LogCapture log;
        StoredSettings settings(path);
        settings.setInt("music", 42);
        settings.setInt("negative", -7);
        settings.setFloat("ratio", 0.3f);
        settings.setFloat("whole", 2.0f);
        settings.setString("name", "玩家 \"one\"\n");
        // The folders nested/folder don't exist yet, so save() has to create them.
        ASSERT_TRUE(settings.save());
    }
    LogCapture log;
    StoredSettings again(path);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(again.getInt("music", 50), 42);
    EXPECT_EQ(again.getInt("negative"), -7);
    // Compared with == on purpose: the text in the file must have enough digits to give back the
    // very same float.
    EXPECT_EQ(again.getFloat("ratio"), 0.3f);
    // A whole number must still come back as a float. Were it read back as an int, this would
    // return the default, as a key holds one kind.
    EXPECT_EQ(again.getFloat("whole"), 2.0f);
    EXPECT_EQ(again.getString("name"), "玩家 \"one\"\n");
    // Nothing but the settings file is left beside it (no temporary of the save).
    std::vector<std::string> names;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(StoredSettingsTest, UnsavedChangesAreNotWritten) {
    TempDir dir;
    std::string path = dir.file("settings.json");
    {
        StoredSettings settings(path);
        settings.setInt("music", 10);
        settings.save();
        // Set after the save and dropped with the store: the destructor must not write.
        settings.setInt("music", 99);
    }
    StoredSettings again(path);
    EXPECT_EQ(again.getInt("music"), 10);
}

TEST(StoredSettingsTest, MissingOrCorruptFileReadsEmptyWithOneWarning) {
    struct Case {
        const char *name;
        const char *content; // null: no file
    };
    const Case cases[] = {
        {"missing file", nullptr},
        {"not JSON", "{\"music\": 4"},
        {"JSON but not an object", "[1, 2, 3]"},
        {"binary garbage", "\x01\x02\xff\xfe"},
        {"empty file", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("settings.json");
        // A null content leaves the file out, while an empty string creates a file of length zero;
        // both are cases of their own.
        if (c.content)
            writeFile(path, c.content);
        LogCapture log;
        StoredSettings settings(path);
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.count(LogType::Warning), 1);
        EXPECT_FALSE(settings.hasKey("music"));
        EXPECT_EQ(settings.getInt("music", 50), 50);
        // A corrupt file is replaced by the next save.
        settings.setInt("music", 5);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(StoredSettings(path).getInt("music"), 5);
    }
}

TEST(StoredSettingsTest, MembersOfOtherKindsAreSkippedAndTheRestKept) {
    TempDir dir;
    std::string path = dir.file("settings.json");
    // The list, the flag and the number too large for an int are skipped. Together they give one
    // warning, not one each.
    writeFile(path, R"({"music": 30, "flag": true, "list": [1], "sound": 12, "big": 99999999999})");
    LogCapture log;
    StoredSettings settings(path);
    EXPECT_EQ(log.count(LogType::Warning), 1);
    EXPECT_EQ(settings.getInt("music"), 30);
    EXPECT_EQ(settings.getInt("sound"), 12);
    EXPECT_FALSE(settings.hasKey("flag"));
    EXPECT_FALSE(settings.hasKey("big"));
}

TEST(StoredSettingsTest, AKeyHoldsOneKindOfValue) {
    TempDir dir;
    StoredSettings settings(dir.file("s.json"));
    settings.setInt("k", 3);
    // Asking for another kind gives the caller's default; the stored 3 is not converted.
    EXPECT_EQ(settings.getFloat("k", 1.5f), 1.5f);
    EXPECT_EQ(settings.getString("k", "d"), "d");
    // Setting another kind replaces the old value, so the int is gone afterwards.
    settings.setString("k", "text");
    EXPECT_EQ(settings.getInt("k", -1), -1);
    EXPECT_EQ(settings.getString("k"), "text");
    settings.deleteKey("k");
    EXPECT_FALSE(settings.hasKey("k"));
}

TEST(StoredSettingsTest, FailedSaveLeavesThePreviousFileAndLogsAnError) {
    TempDir dir;
    std::string path = dir.file("settings.json");
    StoredSettings settings(path);
    settings.setInt("music", 1);
    ASSERT_TRUE(settings.save());
    std::string before = readFile(path);
    // A file size limit below the new text makes the write fail, as a full disk would.
    settings.setInt("music", 2);
    LogCapture log;
    {
        // Four bytes are less than even this small JSON object needs. The limit lives only around
        // the save because it affects all files the process writes.
        FileSizeLimit limit(4);
        EXPECT_FALSE(settings.save());
    }
    EXPECT_EQ(log.count(LogType::Error), 1);
    // The old content must be intact, so a save can't cut the existing file before the new text is
    // completely written.
    EXPECT_EQ(readFile(path), before);
}

} // namespace
} // namespace velmor::engine
