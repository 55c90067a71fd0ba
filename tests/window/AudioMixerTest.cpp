/*
 * Plays real AudioSource components through an AudioMixer and compares the floats that come out
 * with samples worked out by hand. The tests set up sources on the fixture's loop, then pull
 * frames with mix(). A pull also moves the sounding clips on, so an expectation depends on the
 * pulls and calls before it. One output frame uses up one clip sample unless the clip has a
 * different rate.
 */
#include "engine/sdl/AudioMixer.h"

#include "engine/AudioSource.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace velmor::engine {
namespace {

// A mixer at 100 frames per second fed by real audio sources on a loop.
struct MixerFixture : ::testing::Test {
    static constexpr int RATE = 100;

    FrameLoop loop{std::make_shared<ManualClock>()};
    std::shared_ptr<AudioMixer> mixer = std::make_shared<AudioMixer>(RATE);
    // Built from loop, so it must stay declared after it: members are initialised in declaration
    // order.
    GameObject &object = loop.scene().createGameObject("GameApplication");
    AudioSource *music = nullptr;

    void SetUp() override {
        loop.setAudioOutput(mixer);
        music = &object.addComponent<AudioSource>();
    }

    static AudioClipPtr clip(std::vector<float> data, int channels = 1, int rate = RATE) {
        // The data is interleaved and the length counts frames: four floats in two channels make a
        // clip of 2.
        auto c = AudioClip::create("c", static_cast<int>(data.size()) / channels, channels, rate);
        c->setData(data);
        return c;
    }

    // The left channel of the next frames (both channels for mono clips are checked apart).
    std::vector<float> left(std::size_t frames) {
        // The mixer writes interleaved frames; the step of 2 below relies on CHANNELS being 2.
        std::vector<float> out(frames * AudioMixer::CHANNELS);
        mixer->mix(out.data(), frames);
        std::vector<float> l;
        for (std::size_t i = 0; i < frames; ++i)
            l.push_back(out[i * 2]);
        return l;
    }
};

// Sizes must match, and samples may differ by 1e-5, since volume products and sums are rarely
// exact in float.
MATCHER_P(Near, expected, "") {
    if (arg.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < arg.size(); ++i)
        if (std::abs(arg[i] - expected[i]) > 1e-5f)
            return false;
    return true;
}

using Samples = std::vector<float>;

TEST_F(MixerFixture, LoopingMusicIsHeardAtItsVolumeOnBothChannelsAndWraps) {
    music->setClip(clip({0.2f, 0.4f, 0.6f}));
    music->setLooping(true);
    music->setVolume(0.5f);
    EXPECT_THAT(left(2), Near(Samples{0, 0})); // not playing yet
    music->play();
    std::vector<float> out(5 * 2);
    mixer->mix(out.data(), 5);
    // Halved, the clip is 0.1, 0.2, 0.3; frames four and five wrap to its start, and each mono
    // sample appears on both sides.
    EXPECT_THAT(out, Near(Samples{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.1f, 0.1f, 0.2f, 0.2f}));
    music->setVolume(1);
    // Five frames of a three-sample clip leave the position at index 2, hence 0.6 and then the
    // wrap to 0.2.
    EXPECT_THAT(left(2), Near(Samples{0.6f, 0.2f})); // a volume change keeps the position
}

TEST_F(MixerFixture, PauseHoldsThePlaceStopAndPlayStartOver) {
    music->setClip(clip({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    music->play();
    EXPECT_THAT(left(2), Near(Samples{0.1f, 0.2f}));
    music->pause();
    EXPECT_THAT(left(2), Near(Samples{0, 0}));
    music->unPause();
    // The two silent frames used up nothing, so the third sample comes next.
    EXPECT_THAT(left(1), Near(Samples{0.3f}));
    music->play(); // play() again starts from the beginning
    EXPECT_THAT(left(1), Near(Samples{0.1f}));
    music->stop();
    EXPECT_THAT(left(1), Near(Samples{0}));
    music->unPause(); // stopped is not paused: nothing resumes
    EXPECT_THAT(left(1), Near(Samples{0}));
    music->play();
    EXPECT_THAT(left(1), Near(Samples{0.1f}));
}

TEST_F(MixerFixture, AClipWithoutLoopFallsSilentButTheSourceKeepsItsState) {
    auto &voice = object.addComponent<AudioSource>();
    voice.setClip(clip({0.5f, 0.5f}));
    voice.play();
    EXPECT_THAT(left(4), Near(Samples{0.5f, 0.5f, 0, 0}));
    // The source still reports playing after its two samples ran out, though the mixer no longer
    // counts it as sounding.
    EXPECT_TRUE(voice.isPlaying());
    EXPECT_EQ(mixer->soundingCount(), 0u);
    voice.play();
    EXPECT_THAT(left(1), Near(Samples{0.5f}));
}

TEST_F(MixerFixture, MuteSilencesTheSourceAndItsOneShotsWhileTimeRunsOn) {
    music->setClip(clip({0.1f, 0.2f, 0.3f, 0.4f}));
    music->play();
    music->setMute(true);
    music->playOneShot(clip({0.5f, 0.5f, 0.5f}));
    EXPECT_THAT(left(2), Near(Samples{0, 0}));
    music->setMute(false);
    // Both sounds moved on two frames while muted: the music is at 0.3 and the one-shot at its
    // last sample, so the second frame is music alone.
    EXPECT_THAT(left(2), Near(Samples{0.3f + 0.5f, 0.4f}));
}

TEST_F(MixerFixture, OneShotsPlayOverTheMusicAtTheirVolumeAndEndWithTheirSource) {
    music->setClip(clip({0.1f, 0.1f, 0.1f, 0.1f}));
    music->setLooping(true);
    music->play();
    auto &stage = loop.scene().createGameObject("Stage").addComponent<AudioSource>();
    stage.setVolume(0.5f);
    stage.playOneShot(clip({0.4f, 0.4f}), 0.5f); // 0.5 × 0.5
    // The one-shot adds 0.4 × 0.25 = 0.1 to the music for two frames, then the music is left
    // alone.
    EXPECT_THAT(left(3), Near(Samples{0.2f, 0.2f, 0.1f}));
    stage.playOneShot(clip({0.4f, 0.4f, 0.4f}));
    EXPECT_EQ(mixer->soundingCount(), 2u);
    stage.gameObject().destroy();
    loop.step();
    // None of the second one-shot's three samples had been mixed, so the count drops because its
    // source went, not because the clip ended.
    EXPECT_EQ(mixer->soundingCount(), 1u);
    EXPECT_THAT(left(1), Near(Samples{0.1f}));
}

TEST_F(MixerFixture, TooManyOneShotsLetTheOldestGo) {
    auto quiet = clip(Samples(50, 0.01f));
    // Nothing is mixed between these calls, so no one-shot can end by itself and only the limit
    // keeps the count down.
    for (std::size_t i = 0; i < AudioMixer::MAX_ONE_SHOTS + 5; ++i)
        music->playOneShot(quiet);
    EXPECT_EQ(mixer->soundingCount(), AudioMixer::MAX_ONE_SHOTS);
}

TEST_F(MixerFixture, ClipsAtOtherRatesAreResampledAndStereoKeepsItsSides) {
    music->setClip(clip({0, 1}, 1, RATE / 2));
    music->play();
    // At half the rate the clip moves half a sample per frame: positions 0, 0.5, 1 and 1.5 give 0,
    // the midpoint 0.5, 1, and the last sample held; at 2 it is over.
    EXPECT_THAT(left(5), Near(Samples{0, 0.5f, 1, 1, 0}));

    auto &voice = object.addComponent<AudioSource>();
    voice.setClip(clip({0.25f, -0.25f, 0.5f, -0.5f}, 2));
    voice.play();
    std::vector<float> out(4);
    mixer->mix(out.data(), 2);
    EXPECT_THAT(out, Near(Samples{0.25f, -0.25f, 0.5f, -0.5f}));
}

TEST_F(MixerFixture, LoudSumsAreClippedAndUnloadedClipsAreSilent) {
    music->setClip(clip({0.9f}));
    music->setLooping(true);
    music->play();
    music->playOneShot(clip({0.9f}));
    // The sum 1.8 is held at 1.
    EXPECT_THAT(left(1), Near(Samples{1}));

    auto unloaded = clip({0.7f, 0.7f});
    unloaded->unloadAudioData();
    music->setClip(unloaded);
    music->play();
    // The one-shot lasted a single frame and the new clip replaced the loop, so nothing else could
    // be heard here.
    EXPECT_THAT(left(2), Near(Samples{0, 0}));
}

TEST_F(MixerFixture, ADifferentClipStopsTheOldSound) {
    music->setClip(clip({0.3f, 0.3f}));
    music->setLooping(true);
    music->play();
    music->setClip(clip({0.6f, 0.6f}));
    // Changing the clip does not carry playback over, even with looping still set; the new one
    // needs its own play().
    EXPECT_THAT(left(1), Near(Samples{0}));
    music->play();
    EXPECT_THAT(left(1), Near(Samples{0.6f}));
}

} // namespace
} // namespace velmor::engine
