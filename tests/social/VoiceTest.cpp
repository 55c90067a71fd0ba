/*
 * Exercises voice messages from microphone to server and back, with a real HTTP server on loopback
 * and a microphone driven by a manual clock. Ending a recording starts an upload in the
 * background, whose callback delivers the file name while the harness is pumped. A download hands
 * over a cached clip at once or a fetched one later, and stays silent on failure. Voice keeps its
 * addresses, current clip and caches in static members, so the fixture sets the addresses and
 * clears the caches around each test. One map leads from user to file name, the other from file
 * name to clip.
 */
#include "social/Voice.h"

#include "devserver/VoiceServer.h"
#include "social/MediaHarness.h"

#include "engine/Clock.h"
#include "engine/EngineTestSupport.h"
#include "engine/Microphone.h"
#include "social/VoiceCodec.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace velmor {
namespace {

using devserver::VoiceServer;
namespace fs = std::filesystem;

// One second and a half of speech at 8000 Hz, starting with full scale up, full down and half.
std::vector<float> speech(std::size_t count) {
    std::vector<float> samples(count);
    // A sawtooth from -1.0 to 0.99 that repeats after 200 samples. The remainder is cast to int
    // before the subtraction because it is unsigned and would wrap for values below 100.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 100.0f;
    samples[0] = 1.0f;
    samples[1] = -1.0f;
    samples[2] = 0.5f;
    return samples;
}

class VoiceTest : public ::testing::Test {
protected:
    VoiceTest() {
        server.start(0);
        // Thirty seconds of source outlast the longest recording here, 25 s, so a clip is cut
        // short by the recorder's own limit and not by the end of the input.
        microphone = std::make_unique<engine::CaptureMicrophone>(
            clock, std::make_unique<engine::BufferSource>(speech(30 * 8000), 8000));
        harness.social().microphone = microphone.get();
        Voice::VoiceUpload = server.uploadUrl();
        Voice::VoiceDownload = server.downloadBase();
        Voice::CrealRecord();
    }
    ~VoiceTest() override { Voice::CrealRecord(); }

    // Records for `seconds` of microphone time and ends; the file name arrives in `names`.
    bool record(double seconds, const std::string &userid) {
        // Moving the clock replaces real waiting, so 1.5 gives exactly 12000 samples without
        // delay. The result is false when the recording was dropped or could not be made.
        Voice::BeginRecord();
        clock->advance(seconds);
        return Voice::EndRecord("desk1", userid,
                                [this](const std::string &name) { names.push_back(name); });
    }

    std::string serverBytes(const std::string &name) {
        // Skips the 17 characters of scheme, loopback address and colon; stoi then reads the port
        // and stops at the next slash.
        auto got = httplib::Client("127.0.0.1", std::stoi(server.downloadBase().substr(17)))
                       .Get("/voice/" + name);
        return got && got->status == 200 ? got->body : std::string();
    }

    VoiceServer server;
    test::MediaHarness harness;
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    std::unique_ptr<engine::CaptureMicrophone> microphone;
    std::vector<std::string> names;
    std::vector<engine::AudioClipPtr> clips;
};

TEST_F(VoiceTest, RecordingIsUploadedAsDeflatedPcmUnderItsName) {
    ASSERT_TRUE(record(1.5, "10086"));
    // The callback must not run inside EndRecord, only once the harness is pumped.
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(harness.pumpUntil([&] { return !names.empty(); }));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{18,}desk110086"))) << names[0];

    std::string body = serverBytes(names[0]);
    auto pcm = VoiceCodec::inflateRaw(std::vector<std::uint8_t>(body.begin(), body.end()));
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->size(), 2u * 12000);
    // Samples are 16-bit little-endian, scaled by 32767 and truncated: 1.0 gives 0x7fff, -1.0
    // gives 0x8001, and 0.5 gives 16383.5, cut to 0x3fff.
    EXPECT_EQ(std::vector<std::uint8_t>(pcm->begin(), pcm->begin() + 6),
              (std::vector<std::uint8_t>{0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f}));
}

TEST_F(VoiceTest, ShortRecordingIsDropped) {
    EXPECT_FALSE(record(0.5, "10086"));
    harness.frames(5);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(server.fileCount(), 0u);
    EXPECT_EQ(Voice::_clip, nullptr);
    EXPECT_TRUE(Voice::cacheRecordUrlMap.empty());
}

TEST_F(VoiceTest, WithoutMicrophoneNothingIsRecorded) {
    // A null pointer and an object that stands for no microphone must both make recording fail
    // without a callback.
    harness.social().microphone = nullptr;
    EXPECT_FALSE(record(2, "10086"));
    engine::NoMicrophone none;
    harness.social().microphone = &none;
    EXPECT_FALSE(record(2, "10086"));
    harness.frames(3);
    EXPECT_TRUE(names.empty());
}

TEST_F(VoiceTest, RecordingThatRanOutKeepsTwentySeconds) {
    ASSERT_TRUE(record(25, "7"));
    ASSERT_TRUE(harness.pumpUntil([&] { return !names.empty(); }));
    // The clock ran for 25 s, but only 160000 samples, 20 s at 8000 Hz, are kept.
    EXPECT_EQ(Voice::cacheRecordClipMap.at(names[0])->samples(), 20 * 8000);
}

TEST_F(VoiceTest, OwnRecordingPlaysFromTheCacheUntilCleared) {
    ASSERT_TRUE(record(1.5, "10086"));
    ASSERT_TRUE(harness.pumpUntil([&] { return !names.empty(); }));
    Voice::DownLoad(names[0], [this](const engine::AudioClipPtr &clip) { clips.push_back(clip); });
    ASSERT_EQ(clips.size(), 1u); // at once, without a request
    EXPECT_EQ(clips[0], Voice::cacheRecordClipMap.at(names[0]));
    EXPECT_EQ(clips[0]->name(), names[0]);
    EXPECT_EQ(clips[0]->samples(), 12000);
    EXPECT_EQ(harness.loop.tasks().runningCount(), 0);
    EXPECT_EQ(server.downloadCount(), 0);

    Voice::CrealRecord();
    EXPECT_TRUE(Voice::cacheRecordClipMap.empty());
    Voice::DownLoad(names[0], [this](const engine::AudioClipPtr &clip) { clips.push_back(clip); });
    // Still one clip: with the cache empty the download needs the server, so its callback waits
    // for pumping.
    EXPECT_EQ(clips.size(), 1u);
    ASSERT_TRUE(harness.pumpUntil([&] { return clips.size() == 2; }));
    const engine::AudioClipPtr &downloaded = clips[1];
    EXPECT_NE(downloaded, clips[0]);
    EXPECT_EQ(downloaded->name(), names[0]);
    EXPECT_EQ(downloaded->samples(), 12000);
    EXPECT_EQ(downloaded->frequency(), 8000);
    EXPECT_EQ(downloaded->channels(), 1);
    std::vector<float> got = downloaded->getData(3);
    EXPECT_FLOAT_EQ(got[0], 1.0f);
    EXPECT_FLOAT_EQ(got[1], -1.0f);
    // The half-scale sample lost its fraction in the 16-bit conversion, so 0.5 returns as about
    // 0.499985.
    EXPECT_FLOAT_EQ(got[2], 16383.0f / 32767.0f);
    EXPECT_EQ(server.downloadCount(), 1);
    EXPECT_TRUE(Voice::cacheRecordClipMap.empty()); // downloads are not cached
}

TEST_F(VoiceTest, NewRecordingOfTheSameUserReplacesTheCachedOne) {
    ASSERT_TRUE(record(1.5, "10086"));
    clock->advance(0.25); // times stay exact in binary, so sample counts are too
    ASSERT_TRUE(record(2, "10086"));
    ASSERT_TRUE(record(1.25, "20000"));
    // The replaced recording's upload still completes and reports its name, hence three names for
    // two cached clips.
    ASSERT_TRUE(harness.pumpUntil([&] { return names.size() == 3; }));
    // The callbacks may come in any order; the cache holds the second and third recordings.
    EXPECT_EQ(Voice::cacheRecordClipMap.size(), 2u);
    const std::string &second = Voice::cacheRecordUrlMap.at("10086");
    // Two seconds at 8000 Hz, so the user's first clip of 12000 samples is no longer the one
    // found.
    EXPECT_EQ(Voice::cacheRecordClipMap.at(second)->samples(), 16000);
    EXPECT_EQ(Voice::cacheRecordClipMap.at(Voice::cacheRecordUrlMap.at("20000"))->samples(), 10000);
}

TEST_F(VoiceTest, UploadsInFlightEachReportTheirOwnName) {
    ASSERT_TRUE(record(1.5, "111"));
    ASSERT_TRUE(record(1.5, "222"));
    EXPECT_EQ(harness.loop.tasks().runningCount(), 2);
    ASSERT_TRUE(harness.pumpUntil([&] { return names.size() == 2; }));
    // Uploads may finish in either order, so the names are sorted by their last three characters,
    // the user ids.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.substr(a.size() - 3) < b.substr(b.size() - 3);
    });
    EXPECT_TRUE(names[0].ends_with("desk1111"));
    EXPECT_TRUE(names[1].ends_with("desk1222"));
    EXPECT_EQ(server.fileCount(), 2u);
    EXPECT_FALSE(serverBytes(names[0]).empty());
    EXPECT_FALSE(serverBytes(names[1]).empty());
}

TEST_F(VoiceTest, FailedUploadStillReportsTheName) {
    // A wrong address, and none at all (the init configuration had no upload URL).
    for (std::string url : {server.uploadUrl() + "-nowhere", std::string()}) {
        SCOPED_TRACE(url);
        // Without this the second pass would see the first pass's name and stop pumping at once.
        names.clear();
        Voice::VoiceUpload = url;
        ASSERT_TRUE(record(1.5, "10086"));
        ASSERT_TRUE(harness.pumpUntil([&] { return !names.empty(); }));
        EXPECT_TRUE(names[0].ends_with("desk110086"));
    }
    EXPECT_EQ(server.fileCount(), 0u);
}

TEST_F(VoiceTest, DownloadBaseMustBeAWebAddress) {
    // A name from another player must not turn into a local file read.
    fs::path local = test::MediaFiles::dir() / "local-voice";
    // A valid stream of two samples: if the file were read after all, it would yield a clip and
    // the test would notice.
    auto file = VoiceCodec::deflateRaw(std::vector<std::uint8_t>{1, 2, 3, 4});
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // downloads start.
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()),
               static_cast<std::streamsize>(file.size()));
    engine::test::LogCapture log;
    for (std::string base : {std::string(), std::string("file://")}) {
        SCOPED_TRACE(base);
        Voice::VoiceDownload = base;
        Voice::DownLoad(local.string(),
                        [this](const engine::AudioClipPtr &clip) { clips.push_back(clip); });
    }
    // No callback is expected, so there is no arriving clip to wait for; the tasks are pumped
    // instead.
    ASSERT_TRUE(harness.pumpTasks());
    EXPECT_TRUE(clips.empty());
    EXPECT_EQ(log.count(engine::LogType::Warning), 2);
}

TEST_F(VoiceTest, DownloadThatFailsCallsNothing) {
    // A missing file, and a body that is no raw DEFLATE stream.
    httplib::Client client("127.0.0.1", std::stoi(server.downloadBase().substr(17)));
    // Posted directly, because the recording path would deflate the body first.
    httplib::MultipartFormDataItems form{{"name", "garbage", "", ""},
                                         {"post", "not deflate \xff\xff", "garbage", ""}};
    ASSERT_EQ(client.Post(VoiceServer::UPLOAD_PATH, form)->status, 200);
    for (const char *name : {"missing", "garbage"})
        Voice::DownLoad(name, [this](const engine::AudioClipPtr &clip) { clips.push_back(clip); });
    ASSERT_TRUE(harness.pumpTasks());
    EXPECT_TRUE(clips.empty());
}

TEST_F(VoiceTest, OddDecompressedLengthDropsTheLastByte) {
    // Two whole 16-bit samples and a stray 0x42 that has no second byte.
    std::vector<std::uint8_t> pcm{0xff, 0x7f, 0x01, 0x80, 0x42};
    auto file = VoiceCodec::deflateRaw(pcm);
    httplib::Client client("127.0.0.1", std::stoi(server.downloadBase().substr(17)));
    httplib::MultipartFormDataItems form{
        {"name", "odd", "", ""}, {"post", std::string(file.begin(), file.end()), "odd", ""}};
    ASSERT_EQ(client.Post(VoiceServer::UPLOAD_PATH, form)->status, 200);
    Voice::DownLoad("odd", [this](const engine::AudioClipPtr &clip) { clips.push_back(clip); });
    ASSERT_TRUE(harness.pumpUntil([&] { return !clips.empty(); }));
    EXPECT_EQ(clips[0]->samples(), 2);
    EXPECT_EQ(clips[0]->getData(2), (std::vector<float>{1.0f, -1.0f}));
}

} // namespace
} // namespace velmor
