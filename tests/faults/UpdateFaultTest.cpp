// Update faults end to end: the boot check and the hot update against content servers that are
// broken or hostile. Each test checks what the player sees (the tip), that nothing outside the
// persistent folder changes (a sibling folder is compared before and after), that no request
// repeats without a press of OK, that the install is consistent once the fault is gone, and the
// process's peak memory against a stated bound.
#include "../update/boot/BootFixture.h"
#include "HostileContentServer.h"
#include "ProcessFootprint.h"

#include "engine/ResumableFile.h"
#include "pack/ArchiveWriter.h"
#include "update/FilePack20.h"
#include "update/UpdateFiles.h"

#include <nlohmann/json.hpp>

#include <map>

namespace velmor::test {
namespace {

// The boot scene, its packs and a few hundred kilobytes of archives stay far below this; under
// AddressSanitizer its shadow memory and quarantine come on top.
// GCC tells of AddressSanitizer with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MEMORY_BOUND_KB = 3 * 512 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse the call, even behind a defined() on the same line. The bound is 1572864 KB, or 1.5 GiB.
constexpr long MEMORY_BOUND_KB = 3 * 512 * 1024;
#else
// 524288 KB, or 512 MiB.
constexpr long MEMORY_BOUND_KB = 512 * 1024;
#endif
#else
constexpr long MEMORY_BOUND_KB = 512 * 1024;
#endif

// Maps each path below the folder to its content, with a fixed mark for whatever is not a regular
// file. Two snapshots are equal when names and contents agree, so a file added, removed or
// rewritten shows up.
std::map<std::string, std::string> snapshot(const fs::path &folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty map instead of an
    // exception; a deleted sibling then shows as a difference from the first snapshot.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it); ++it)
        files[it->path().lexically_relative(folder).string()] =
            it->is_regular_file() ? readFile(it->path()) : std::string("<folder>");
    return files;
}

// Puts a folder with known files beside the persistent folder and checks after every test, those
// of the derived fixture included, that it is untouched and that memory stayed within the bound.
class UpdateFaultTest : public BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        sibling = bootRoot() / "sibling";
        fs::remove_all(sibling);
        writeFile(sibling / "keep.txt", "the user's file");
        // Named like a file the update itself writes and deletes, so a path that climbs out of the
        // pack directory would hit it.
        writeFile(sibling / "deep/version.txt", "not ours");
        before = snapshot(sibling);
    }
    void TearDown() override {
        EXPECT_EQ(snapshot(sibling), before) << "a folder beside the persistent folder changed";
        // The peak belongs to the whole process, so earlier tests run in the same process count
        // too. The check against 0 keeps a failed reading from passing as a small one.
        long peak = faults::ProcessFootprint::peakKb();
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, MEMORY_BOUND_KB);
        BootFixture::TearDown();
    }

    // The folder content/server is what the server offers under /content, so this file answers
    // requests for /content/config/asset_config1.0.2.json.
    fs::path listFile(const std::string &version) const {
        return content / ("server/config/asset_config" + version + ".json");
    }
    nlohmann::json readList(const std::string &version) const {
        return nlohmann::json::parse(readFile(listFile(version)));
    }
    void writeList(const std::string &version, const nlohmann::json &list) {
        writeFile(listFile(version), list.dump());
    }
    // Frames for a while of real time (many seconds of frame time when scaled): what the check
    // does when nobody presses anything.
    void idle(double seconds = 0.4) {
        // The condition never holds, so the frames run for the full time. Tests use it after a tip
        // to show that request counts stand still. With timeScale at 25, the default 0.4 seconds
        // are 10 seconds of frame time.
        runUntil([] { return false; }, seconds);
    }
    // The pack archive path of "extra" on the content server.
    std::string extraPath(const std::string &version) const {
        return "/content/Android/base/extra/asset_pack" + version + ".bytes";
    }
    // The state that a finished update must leave: the overall version and both packs' versions
    // agree, the main script is there, and neither the downloaded archive nor a partial one
    // remains.
    void expectInstalled(const std::string &version) {
        // A missing file reads as "none", which shows in the failure text and matches no version.
        EXPECT_EQ(UpdateFiles::readText(packPath() + "version.txt").value_or("none"), version);
        for (const char *pack : {"game", "extra"})
            EXPECT_EQ(readFile(packPath() + "base/" + pack + "/version.txt"), version) << pack;
        EXPECT_TRUE(fs::exists(packPath() + "lua/Main.lua"));
        EXPECT_FALSE(fs::exists(packPath() + Hotupdate::ARCHIVE_FILE));
        EXPECT_FALSE(fs::exists(packPath() + Hotupdate::PARTIAL_FILE));
    }

    fs::path sibling;
    std::map<std::string, std::string> before;
};

// Serves one list after another with a bad pack name, and finally the good one. The first list is
// met at boot, the others after a press of OK on the tip before, so the same running client has to
// refuse them all and still recover.
TEST_F(UpdateFaultTest, ClimbingPackNamesAreABrokenListAndTouchNothingOutside) {
    buildContent("1.0.2");
    const nlohmann::json good = readList("1.0.2");
    // From the persistent folder's point of view the sibling lies three folders up.
    const std::string names[] = {"../../../../../..",
                                 "../../../sibling",
                                 "../../../sibling/deep",
                                 "/tmp",
                                 "extra/../../..",
                                 "./extra",
                                 "extra//x",
                                 "",
                                 "extra\\..\\.."};
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    bool booted = false;
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        // Starts from the good list each time, so one name is wrong and the rest is valid. The
        // whole list has to be refused for it: no pack is fetched, not even the one listed first.
        nlohmann::json list = good;
        list[1]["name"] = name;
        writeList("1.0.2", list);
        // Cleared before the boot or the press that sends the next request, so the counts below
        // belong to this name.
        server->controls().clearLog();
        if (!booted) {
            boot();
            booted = true;
        } else {
            // The tip of the previous round would otherwise still be in the console text when this
            // round waits for the same one.
            console.str("");
            ASSERT_TRUE(view->pressOk());
        }
        ASSERT_TRUE(runUntilTip(VerCheck::TIP_LIST_BROKEN)) << console.str();
        // Taken once the tip is up and compared after idling, so the check is about repeats and
        // not about how many requests the round itself needed.
        const int lists = requests("/content/config/asset_config1.0.2.json");
        idle();
        EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), lists) << "no repeat unasked";
        EXPECT_EQ(requests("/content/Android"), 0) << "nothing fetched for a broken list";
        EXPECT_TRUE(logged("is not a plain relative name"));
        EXPECT_EQ(snapshot(sibling), before);
    }
    writeList("1.0.2", good);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    expectInstalled("1.0.2");
}

// Builds a Hotupdate by hand with a base path that leaves the pack directory and calls its steps
// directly, without the name check that a server's list goes through.
TEST_F(UpdateFaultTest, AClimbingBasePathFromAScriptDeletesAndWritesNothingOutside) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    boot();
    // A complete install comes first, so the end of the test can show that the refused updates did
    // not harm it.
    ASSERT_TRUE(runUntilStarted()) << console.str();
    for (const char *base : {"../../../sibling/", "../../../sibling/deep/", "/tmp/x/"}) {
        SCOPED_TRACE(base);
        auto hot = std::make_shared<Hotupdate>(base, "1.0.0", "1.0.2");
        std::vector<std::string> tips;
        // The action is stored but never run, so everything that happens comes from the calls made
        // here.
        Hotupdate::Action retry;
        hot->SetTipCallback([&](const std::string &text, Hotupdate::Action action) {
            tips.push_back(text);
            retry = std::move(action);
        });
        // A path outside gives a null pointer, unlike an unreadable version file inside, which
        // gives an unset version.
        EXPECT_EQ(Hotupdate::GetLocalVersion(base), nullptr);
        hot->LoadAsset();
        ASSERT_TRUE(runUntil([&] { return !tips.empty(); }));
        EXPECT_EQ(tips, std::vector<std::string>{Hotupdate::TIP_BROKEN_PACK});
        // Called directly because deleting the old pack is the step that would do the damage; it
        // has to refuse the path by itself.
        hot->__DeleteOldPack();
        EXPECT_EQ(snapshot(sibling), before);
        EXPECT_TRUE(logged("leaves the pack directory"));
    }
    // Counts over the whole test: the built-in packs already had the right version, and none of
    // the three bad paths led to a download.
    EXPECT_EQ(requests("/content/Android"), 0);
    expectInstalled("1.0.2");
}

// Blocks the version file, then checks the number of requests and tips after the boot, after an OK
// with the fault still there, and after an OK with the fault gone.
TEST_F(UpdateFaultTest, AVersionThatCannotBeWrittenGivesTheDiskTipOnceAndOkRetries) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    // A folder where the version file goes: no write of it can take hold (as on a full disk).
    fs::create_directories(packPath() + "version.txt/blocked");
    // The folder inside keeps the blocked path from being cleared by a plain remove of
    // version.txt, so the fault lasts until the test takes it away.
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_DISK_FAILED)) << console.str();
    EXPECT_FALSE(tipShown(VerCheck::TIP_LIST_FAILED)) << "a disk fault is not a network fault";
    idle();
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 1) << "no repeat unasked";
    EXPECT_EQ(requests(VerCheck::CONFIG_PATH), 1);
    // OK with the disk still full: one more try, one more tip, nothing more.
    ASSERT_TRUE(view->pressOk());
    // Idles instead of waiting for the tip, because the first tip is still in the console; the
    // count of tip lines below tells the two apart.
    idle();
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 2);
    EXPECT_EQ(consoleLines("update: tip ").size(), 2u);
    fs::remove_all(packPath() + "version.txt");
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    expectInstalled("1.0.2");
}

// Repacks the built-in archive without its version.txt. Unpacking it then leaves no local version,
// and a check that simply started over would go round for ever.
TEST_F(UpdateFaultTest, ABuiltInArchiveWithoutItsVersionGivesATipNotALoop) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    // The built-in archive with every file but its version.txt.
    fs::path unpacked = dir / "unpacked";
    client::FilePack20 original((builtin / "Pack.byte").string(), client::PackMode::Read);
    original.UnPackFile(unpacked.string());
    // Makes sure the archive was sound before the change, so the missing version file is the one
    // thing wrong with it.
    ASSERT_EQ(original.Error(), "");
    fs::remove(unpacked / "version.txt");
    std::vector<std::string> skipped;
    pack::ArchiveWriter::write(pack::ArchiveWriter::collect(unpacked.string(), {}, {}, skipped),
                               (builtin / "Pack.byte").string());
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_BUILTIN_FAILED)) << console.str();
    idle();
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 1) << "no repeat unasked";
    EXPECT_TRUE(logged("holds no version.txt"));
    EXPECT_FALSE(fs::exists(packPath() + "version.txt"));
    // The game's main script must not run on an install that has no version.
    EXPECT_EQ(mainRuns(), 0);
}

// The archive is damaged but its digest is made to match, so the download check passes and the
// fault appears after unpacking. The second half starts the client again against the mended
// server.
TEST_F(UpdateFaultTest, APackWhoseIndexFailsAfterUnpackIsNeverInstalledAndIsFetchedAgain) {
    buildContent("1.0.2");
    // The server's "extra" archive carries a garbage index (its digest in the list matches).
    const fs::path good = dir / "good-extra.bytes";
    // substr(8) drops the leading "/content" from the request path, which leaves
    // server/Android/base/extra/asset_pack1.0.2.bytes below the content folder.
    const fs::path archive = content / ("server" + extraPath("1.0.2").substr(8));
    fs::copy_file(archive, good);
    fs::path unpacked = dir / "bad";
    client::FilePack20 original(archive.string(), client::PackMode::Read);
    original.UnPackFile(unpacked.string());
    // Read as a record count, the first four bytes say 2147483647, with seven bytes after them.
    // The reader must notice the end of the data and not reserve room for that many.
    writeFile(unpacked / "base/extra/asset_config.bytes", "\x7f\xff\xff\xffgarbage");
    std::vector<std::string> skipped;
    pack::ArchiveWriter::write(pack::ArchiveWriter::collect(unpacked.string(), {}, {}, skipped),
                               archive.string());
    nlohmann::json list = readList("1.0.2");
    const nlohmann::json goodList = list;
    std::string bytes = readFile(archive);
    // The next line changes the first entry, so this guards against a list in another order.
    ASSERT_EQ(list[0]["name"], "extra");
    list[0]["sha256"] = UpdateFiles::sha256Hex(
        std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    writeList("1.0.2", list);
    serve(configOptions("1.0.2"));
    useBuiltin("1.0.1");
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_BROKEN_PACK)) << console.str() << logText();
    idle();
    EXPECT_EQ(requests(extraPath("1.0.2")), 1) << "no repeat unasked";
    // A pack counts as installed through its own version file, so that file must not appear before
    // the index has been read.
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt")) << "never installed";
    EXPECT_EQ(UpdateFiles::readText(packPath() + "version.txt").value_or(""), "1.0.1");
    EXPECT_EQ(mainRuns(), 0);
    // OK deletes the pack and quits; the next start, against a mended server, fetches it again.
    ASSERT_TRUE(view->pressOk());
    EXPECT_FALSE(runUntil([] { return false; }, 5)) << "the application quits";
    EXPECT_FALSE(fs::exists(packPath() + "base/extra"));
    // The new start needs a stopped client, the good archive with its matching list, an empty
    // request log and no asset records left in memory, as a new process would have. The single
    // request counted further down is then the one of this start.
    shutdown();
    fs::copy_file(good, archive, fs::copy_options::overwrite_existing);
    writeList("1.0.2", goodList);
    server->controls().clearLog();
    ResourcesManager::DestroyAll();
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(requests(extraPath("1.0.2")), 1);
    expectInstalled("1.0.2");
}

// The built-in archive has the right version but a broken index in one pack. That pack alone is to
// be replaced from the server; the other one is kept.
TEST_F(UpdateFaultTest, AGarbageBuiltInIndexGivesATipAndOkFetchesThePackAgain) {
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    fs::path unpacked = dir / "unpacked";
    client::FilePack20 original((builtin / "Pack.byte").string(), client::PackMode::Read);
    original.UnPackFile(unpacked.string());
    // The count says nine records, but the two bytes that follow are not even enough for one
    // string with its length. The explicit size of 6 is needed because the text starts with NUL
    // bytes.
    writeFile(unpacked / "base/extra/asset_config.bytes", std::string("\0\0\0\x09zz", 6));
    std::vector<std::string> skipped;
    auto files = pack::ArchiveWriter::collect(unpacked.string(), {}, {}, skipped);
    // Moves version.txt behind all other files and keeps their order, so it is the last entry
    // written to the archive.
    std::stable_partition(files.begin(), files.end(),
                          [](const pack::ArchiveFile &f) { return f.name != "version.txt"; });
    pack::ArchiveWriter::write(files, (builtin / "Pack.byte").string());
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONTENT_BROKEN)) << console.str();
    idle();
    EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 1) << "no repeat unasked";
    // No pack is fetched before the press; the download starts with OK.
    EXPECT_EQ(requests("/content/Android"), 0);
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt"));
    EXPECT_EQ(mainRuns(), 0);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    EXPECT_EQ(requests(extraPath("1.0.2")), 1) << "the broken pack, and only it, fetched again";
    EXPECT_EQ(requests("/content/Android/base/game"), 0);
    expectInstalled("1.0.2");
}

// Damages the cached list of a finished install in five ways. Each round leaves a good install
// behind, which the next round damages again.
TEST_F(UpdateFaultTest, ABrokenCachedListIsFetchedAgainAfterOk) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> damage;
    };
    const Case cases[] = {
        {"garbage", [](const fs::path &f) { writeFile(f, "\x01\x02{not json"); }},
        {"not a list", [](const fs::path &f) { writeFile(f, "{\"name\": \"extra\"}"); }},
        {"entry without a name", [](const fs::path &f) { writeFile(f, "[{\"ver\": \"1.0.2\"}]"); }},
        {"climbing name", [](const fs::path &f) { writeFile(f, "[{\"name\": \"../../..\"}]"); }},
        {"missing", [](const fs::path &f) { fs::remove(f); }},
    };
    buildContent("1.0.2");
    serve(configOptions("1.0.2"));
    useBuiltin();
    boot();
    ASSERT_TRUE(runUntilStarted()) << console.str();
    const fs::path cached = packPath() + "asset_config1.0.2.json";
    ASSERT_TRUE(fs::exists(cached));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The client stops before the file is damaged, and the static asset records and local
        // versions are emptied, so the next boot has to read everything from disk as a new process
        // would.
        shutdown();
        ResourcesManager::DestroyAll();
        Hotupdate::localVersionMap.clear();
        c.damage(cached);
        server->controls().clearLog();
        console.str("");
        boot();
        ASSERT_TRUE(runUntilTip(VerCheck::TIP_CONTENT_BROKEN)) << console.str();
        idle();
        EXPECT_EQ(requests("/content/config"), 0) << "nothing fetched without a press";
        ASSERT_TRUE(view->pressOk());
        ASSERT_TRUE(runUntilStarted()) << console.str();
        EXPECT_EQ(requests("/content/config/asset_config1.0.2.json"), 1);
        EXPECT_EQ(requests("/content/Android"), 0) << "the packs were fine";
        // With exceptions turned off, a text that does not parse gives a discarded value, which is
        // not an array, so a bad file fails the check instead of throwing.
        EXPECT_TRUE(nlohmann::json::parse(UpdateFiles::readText(cached.string()).value_or(""),
                                          nullptr, false)
                        .is_array());
        expectInstalled("1.0.2");
    }
}

// Splits the work between two servers on the same folder: the ordinary one gives out the
// configuration and the lists, the hostile one the packs and the application file, so a fault can
// be set for one path alone.
class HostileFaultTest : public UpdateFaultTest {
protected:
    // Content 1.0.2 on the hostile server; the device has 1.0.1, so every pack downloads.
    void serveHostile() {
        buildContent("1.0.2");
        serve(configOptions("1.0.2"));
        hostile = std::make_unique<HostileContentServer>(content / "server");
        auto options = configOptions("1.0.2");
        options.packUrl = hostile->packUrl();
        options.appUrl = hostile->packUrl() + "/app/update.apk";
        // Replaces the configuration that serve() put up. The pack address is known once the
        // hostile server exists, so this cannot be done earlier.
        server->config(devserver::ConfigServer::generate(options));
        useBuiltin("1.0.1");
    }
    uint64_t archiveSize(const std::string &path) const {
        return fs::file_size(content / ("server" + path.substr(8)));
    }
    std::unique_ptr<HostileContentServer> hostile;
};

// The connection stays open but the bytes stop halfway, so the client has to notice by time. After
// OK it must ask for the missing half and nothing else.
TEST_F(HostileFaultTest, APackServerThatStopsSendingGivesTheTipAndOkResumes) {
    serveHostile();
    const std::string path = extraPath("1.0.2");
    const uint64_t size = archiveSize(path);
    hostile->stallAfter(path, size / 2);
    // Frame time runs 25 times faster than real time, so the wait for the stall limit stays short.
    timeScale = 25;
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
    // The tip may not come before the limit has passed, which shows that it was the stall and not
    // some other error.
    EXPECT_GE(loop->time().time, Hotupdate::STALL_SECONDS);
    EXPECT_TRUE(logged("stalled"));
    idle();
    EXPECT_EQ(hostile->hits(path).size(), 1u) << "no repeat unasked";
    EXPECT_EQ(fs::file_size(packPath() + Hotupdate::PARTIAL_FILE), size / 2) << "kept for resume";
    EXPECT_FALSE(fs::exists(packPath() + "base/extra/version.txt"));
    for (const auto &line : consoleLines("update: progress "))
        EXPECT_LT(std::stoi(line), 60) << "the bar never jumps to the download's end";
    hostile->behave(path);
    hostile->release();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    auto hits = hostile->hits(path);
    ASSERT_EQ(hits.size(), 2u);
    // An open range from the first missing byte to the end. For a file of 1001 bytes, 500 are
    // kept, the range is "bytes=500-", and 501 more arrive, which is why the body is checked as
    // size - size / 2.
    EXPECT_EQ(hits[1].range, "bytes=" + std::to_string(size / 2) + "-");
    // If-Range carries the validator of the kept bytes: a server whose file has changed then sends
    // the whole new file instead of a piece that does not fit.
    EXPECT_FALSE(hits[1].ifRange.empty());
    EXPECT_EQ(hits[1].status, 206);
    EXPECT_EQ(hits[1].bytes, size - size / 2);
    expectInstalled("1.0.2");
}

// Breaks a download after a third, changes how the server treats the second request, and checks by
// status and byte count whether the client continued or started again.
TEST_F(HostileFaultTest, AResumeStartsFromZeroWhenTheServerCannotContinueTheFile) {
    struct Case {
        const char *name;
        std::function<void(HostileContentServer &)> change;
        int status;
    };
    const Case cases[] = {
        {"same file, ranges", [](HostileContentServer &) {}, 206},
        {"no range support", [](HostileContentServer &s) { s.ignoreRanges(true); }, 200},
        {"file replaced", [](HostileContentServer &s) { s.changeValidator(); }, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serveHostile();
        const std::string path = extraPath("1.0.2");
        const uint64_t size = archiveSize(path);
        hostile->closeAfter(path, size / 3);
        boot();
        ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
        idle();
        ASSERT_EQ(hostile->hits(path).size(), 1u) << "no repeat unasked";
        hostile->behave(path);
        c.change(*hostile);
        ASSERT_TRUE(view->pressOk());
        ASSERT_TRUE(runUntilStarted()) << console.str();
        auto hits = hostile->hits(path);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[1].status, c.status);
        // With 1000 bytes, 333 are kept: status 206 brings the other 667, status 200 all 1000. In
        // the second case the kept bytes must be replaced, not added to.
        EXPECT_EQ(hits[1].bytes, c.status == 206 ? size - size / 3 : size);
        expectInstalled("1.0.2");
        // Every round builds its own content and install, so all of it is taken down: first the
        // client, then the servers it talks to, then the folders, and last the static maps and the
        // console text.
        shutdown();
        hostile.reset();
        server->stop();
        fs::remove_all(content);
        fs::remove_all(packPath());
        Hotupdate::localVersionMap.clear();
        ResourcesManager::DestroyAll();
        console.str("");
    }
}

// Plants a partial file with wrong bytes that the server is willing to continue. The finished file
// has the right length but the wrong digest, and the next try must not build on it.
TEST_F(HostileFaultTest, AResumedFileThatDoesNotMatchItsDigestIsFetchedFromZero) {
    serveHostile();
    const std::string path = extraPath("1.0.2");
    const uint64_t size = archiveSize(path);
    // A partial file whose bytes are not the archive's, under the server's own validator.
    auto head = devserver::BodySource::ofFile((content / ("server" + path.substr(8))).string());
    ASSERT_TRUE(head);
    fs::create_directories(packPath());
    writeFile(packPath() + Hotupdate::PARTIAL_FILE, std::string(size / 2, '\xee'));
    // The address and the etag, one on each line, have to match what the hostile server offers;
    // otherwise the client would not get the 206 that this test needs.
    writeFile(engine::ResumableFile::validatorPath(packPath() + Hotupdate::PARTIAL_FILE),
              hostile->packUrl() + path.substr(8) + "\n" + head->etag + "\n");
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
    EXPECT_TRUE(logged("does not match its sha256"));
    EXPECT_FALSE(fs::exists(packPath() + Hotupdate::PARTIAL_FILE)) << "the bad bytes are gone";
    idle();
    ASSERT_EQ(hostile->hits(path).size(), 1u);
    // Proves that the planted bytes were really continued, so the digest check is what caught
    // them.
    EXPECT_EQ(hostile->hits(path)[0].status, 206);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    ASSERT_EQ(hostile->hits(path).size(), 2u);
    EXPECT_EQ(hostile->hits(path)[1].status, 200);
    // No range this time: with the partial file gone, nothing is left to resume.
    EXPECT_EQ(hostile->hits(path)[1].range, "");
    expectInstalled("1.0.2");
}

// The list states the true size while the server sends 4 MiB more. The client must stop at the
// announced size and not store whatever arrives.
TEST_F(HostileFaultTest, ABodyLongerThanTheListAnnouncesIsRefused) {
    serveHostile();
    const std::string path = extraPath("1.0.2");
    const uint64_t size = archiveSize(path);
    nlohmann::json list = readList("1.0.2");
    ASSERT_EQ(list[0]["name"], "extra");
    list[0]["size"] = size;
    writeList("1.0.2", list);
    hostile->extraBytes(path, 4 * 1024 * 1024);
    boot();
    ASSERT_TRUE(runUntilTip(Hotupdate::TIP_DOWNLOAD_FAILED)) << console.str();
    EXPECT_TRUE(logged("longer than")) << logText();
    idle();
    EXPECT_EQ(hostile->hits(path).size(), 1u) << "no repeat unasked";
    std::error_code ec;
    // If the file were missing, file_size would return the largest value of its type and fail this
    // check, so the partial file has to exist as well as stay within the size.
    EXPECT_LE(fs::file_size(packPath() + Hotupdate::PARTIAL_FILE, ec), size);
    hostile->behave(path);
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilStarted()) << console.str();
    expectInstalled("1.0.2");
}

// The stalled-download fault for the application file: one OK starts the download, the stall
// brings a second tip, and another OK fetches the file in full.
TEST_F(HostileFaultTest, AnApplicationServerThatStopsSendingGivesTheTipAndLeavesNoFile) {
    serveHostile();
    writeFile(content / "server/app/update.apk", std::string(300000, 'a'));
    // A newer client version than the device has, so the check asks for a new application before
    // it looks at any pack.
    auto options = configOptions("1.1.0");
    options.packUrl = hostile->packUrl();
    options.appUrl = hostile->packUrl() + "/app/update.apk";
    server->config(devserver::ConfigServer::generate(options));
    hostile->stallAfter("/content/app/update.apk", 100000);
    timeScale = 25;
    boot();
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_CLIENT_OLD)) << console.str();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntilTip(VerCheck::TIP_APP_FAILED)) << console.str();
    EXPECT_TRUE(logged("no progress for 5 seconds"));
    idle();
    EXPECT_EQ(hostile->hits("/content/app/update.apk").size(), 1u) << "no repeat unasked";
    EXPECT_FALSE(fs::exists(engine::Paths::persistentDataPath() + "/update1.1.0.apk"));
    // No call to the activity yet: a file that is not complete must not be handed over for
    // installing.
    EXPECT_TRUE(activity->calls.empty());
    hostile->behave("/content/app/update.apk");
    hostile->release();
    ASSERT_TRUE(view->pressOk());
    ASSERT_TRUE(runUntil([&] { return !activity->calls.empty(); })) << console.str();
    // The exact size shows that the second try did not add to leftovers of the first; a whole file
    // behind the first 100000 bytes would make 400000.
    EXPECT_EQ(fs::file_size(engine::Paths::persistentDataPath() + "/update1.1.0.apk"), 300000u);
}

} // namespace
} // namespace velmor::test
