/*
 * Exercises audio clips as plain sample buffers and audio sources as state machines living on a
 * frame loop's scene. The clip tests cover sizes, wrapping reads and writes, and unloading with
 * and without a data source to reload from. The source tests share a fixture that holds a loop, a
 * source and a one-second clip, and drive play, pause, stop, volume and one-shots. The last test
 * installs a recording output on the loop and compares the full sequence of notifications it
 * receives.
 */
#include "engine/AudioClip.h"
#include "engine/AudioOutput.h"
#include "engine/AudioSource.h"
#include "engine/FrameLoop.h"

#include <gtest/gtest.h>

namespace velmor::engine {
namespace {

TEST(AudioClipTest, CreatedClipIsSilentAndDescribesItself) {
    // The arguments after the name are frames, channels and frequency, so 8000 frames at 8000 Hz
    // last 1.0 second.
    auto clip = AudioClip::create("voice_1", 8000, 1, 8000);
    EXPECT_EQ(clip->name(), "voice_1");
    EXPECT_EQ(clip->samples(), 8000);
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->frequency(), 8000);
    EXPECT_FLOAT_EQ(clip->length(), 1.0f);
    EXPECT_EQ(clip->loadState(), AudioDataLoadState::Loaded);
    EXPECT_EQ(clip->getData(3), (std::vector<float>{0, 0, 0}));
}

TEST(AudioClipTest, DataIsWrittenAndReadFromAnOffsetWrappingAtTheEnd) {
    // Four frames of two channels hold eight floats. Offsets count frames, while the length given
    // to getData counts floats.
    auto clip = AudioClip::create("c", 4, 2, 100);
    ASSERT_TRUE(clip->setData({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1));
    // Frames 1..3 take 1..6, then the write wraps to frames 0 and 1.
    EXPECT_EQ(clip->getData(8), (std::vector<float>{7, 8, 9, 10, 3, 4, 5, 6}));
    // Reading wraps as well: frame 3 holds 5 and 6, and the remaining two floats come from frame
    // 0, which holds 7 and 8.
    EXPECT_EQ(clip->getData(4, 3), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_FALSE(clip->setData({1}, -1));
}

// A clip filled through setData has nothing to reload from once unloaded, so loading ends in
// Failed. With a data source set, the same cycle brings the samples back.
TEST(AudioClipTest, UnloadedDataComesBackOnlyFromItsSource) {
    auto created = AudioClip::create("created", 2, 1, 10);
    created->setData({0.5f, -0.5f});
    created->unloadAudioData();
    EXPECT_EQ(created->loadState(), AudioDataLoadState::Unloaded);
    EXPECT_TRUE(created->getData(2).empty());
    // Writing to an unloaded clip is refused and does not bring its buffer back.
    EXPECT_FALSE(created->setData({1, 1}));
    EXPECT_FALSE(created->loadAudioData());
    EXPECT_EQ(created->loadState(), AudioDataLoadState::Failed);

    auto asset = AudioClip::create("asset", 2, 1, 10);
    asset->setDataSource([] { return std::optional<std::vector<float>>({0.25f, 0.75f}); });
    asset->unloadAudioData();
    EXPECT_TRUE(asset->loadAudioData());
    EXPECT_EQ(asset->getData(2), (std::vector<float>{0.25f, 0.75f}));
}

// Member order matters: source is a reference to a component inside the loop's scene, so loop has
// to be constructed first. The clip has 10 frames at 10 Hz and so lasts one second.
struct SourceFixture {
    FrameLoop loop{std::make_shared<ManualClock>()};
    AudioSource &source = loop.scene().createGameObject("music").addComponent<AudioSource>();
    AudioClipPtr clip = AudioClip::create("bgm", 10, 1, 10);
};

TEST(AudioSourceTest, PlayPauseStopKeepTheirState) {
    SourceFixture f;
    // Without a clip, play() leaves the source silent and raises no error.
    f.source.play();
    EXPECT_FALSE(f.source.isPlaying());
    f.source.setClip(f.clip);
    f.source.play();
    EXPECT_TRUE(f.source.isPlaying());
    f.source.pause();
    EXPECT_FALSE(f.source.isPlaying());
    EXPECT_EQ(f.source.state(), AudioSource::State::Paused);
    f.source.play();
    EXPECT_TRUE(f.source.isPlaying());
    f.source.stop();
    EXPECT_EQ(f.source.state(), AudioSource::State::Stopped);
    // unPause() resumes nothing after stop(); it does not act as a second play().
    f.source.unPause();
    EXPECT_FALSE(f.source.isPlaying());
    // Three play() calls were made up to here, one of them without a clip, and the count stands at
    // two.
    EXPECT_EQ(f.source.playCount(), 2);
    for (int i = 0; i < 3; ++i)
        f.loop.step();
    f.source.play();
    // Stepping the loop many times does not end playback by itself; the source still reports
    // playing afterwards.
    for (int i = 0; i < 100; ++i)
        f.loop.step();
    EXPECT_TRUE(f.source.isPlaying());
}

TEST(AudioSourceTest, ANewClipStopsTheSourceButTheSameClipDoesNot) {
    SourceFixture f;
    f.source.setClip(f.clip);
    f.source.play();
    f.source.setClip(f.clip);
    EXPECT_TRUE(f.source.isPlaying());
    f.source.setClip(AudioClip::create("other", 1, 1, 10));
    EXPECT_FALSE(f.source.isPlaying());
}

TEST(AudioSourceTest, VolumeIsClampedAndOneShotsCarryTheScaledVolume) {
    SourceFixture f;
    f.source.setVolume(1.5f);
    EXPECT_FLOAT_EQ(f.source.volume(), 1.0f);
    f.source.setVolume(0.5f);
    f.source.playOneShot(f.clip, 0.5f);
    // A null clip is ignored and leaves no entry, so the history below still has size one.
    f.source.playOneShot(nullptr);
    ASSERT_EQ(f.source.oneShots().size(), 1u);
    EXPECT_EQ(f.source.oneShots()[0].clip, f.clip);
    // The recorded volume is the source volume times the scale: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(f.source.oneShots()[0].volume, 0.25f);
    EXPECT_FALSE(f.source.isPlaying());
    // Together with the earlier one-shot this makes MAX_ONE_SHOT_HISTORY + 6 calls, enough to show
    // that the history stops growing at its limit. Left at its default, the scale gives the plain
    // source volume of 0.5.
    for (size_t i = 0; i < AudioSource::MAX_ONE_SHOT_HISTORY + 5; ++i)
        f.source.playOneShot(f.clip);
    EXPECT_EQ(f.source.oneShots().size(), AudioSource::MAX_ONE_SHOT_HISTORY);
    EXPECT_FLOAT_EQ(f.source.oneShots().back().volume, 0.5f);
}

// Turns each callback into a string, so that one vector comparison checks kind, order and number
// of notifications. The playing state is read during the callback, which shows what an output sees
// at that moment.
class RecordingOutput : public AudioOutput {
public:
    void sourceChanged(AudioSource &source) override {
        events.push_back(std::string("changed ") + (source.isPlaying() ? "playing" : "silent"));
    }
    void playOneShot(AudioSource &, const AudioClipPtr &clip, float volume) override {
        events.push_back("oneshot " + clip->name() + " " + std::to_string(volume));
    }
    void sourceDestroyed(AudioSource &) override { events.push_back("destroyed"); }
    std::vector<std::string> events;
};

TEST(AudioSourceTest, AnOutputOnTheLoopHearsEveryChange) {
    SourceFixture f;
    auto output = std::make_shared<RecordingOutput>();
    f.loop.setAudioOutput(output);
    f.source.setClip(f.clip);
    f.source.play();
    f.source.pause();
    // Pausing a source that is already paused changes nothing, so no further event is expected for
    // this call.
    f.source.pause();
    f.source.playOneShot(f.clip, 0.5f);
    f.source.gameObject().destroy();
    // The events are compared after a step that follows destroy(), so the "destroyed" entry has
    // been delivered by then.
    f.loop.step();
    EXPECT_EQ(output->events,
              (std::vector<std::string>{"changed silent", "changed playing", "changed silent",
                                        "oneshot bgm 0.500000", "destroyed"}));
}

} // namespace
} // namespace velmor::engine
