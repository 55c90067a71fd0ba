/*
 * Checks how the stage hands short sounds to a player function and scales their volume. The
 * fixture's player forwards to a real audio source, whose list of one-shots shows what got
 * through; a stage without a player must accept a sound and drop it.
 */
#include "ui/Stage.h"

#include "engine/AudioClip.h"
#include "engine/AudioSource.h"
#include "engine/Clock.h"
#include "engine/FrameLoop.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

using namespace velmor::ui;
using namespace velmor::engine;

namespace {

// The stage's one-shot player wired to an engine audio source, as the shell does it.
struct StageFixture {
    // Declared before source, which refers to a component inside this loop's scene.
    FrameLoop loop{std::make_shared<ManualClock>()};
    AudioSource &source = loop.scene().createGameObject("ui sound").addComponent<AudioSource>();
    Stage stage;
    AudioClipPtr clip = AudioClip::create("click", 10, 1, 10);

    StageFixture() {
        stage.setOneShotPlayer([this](const AudioClipPtr &played, float volume) {
            source.playOneShot(played, volume);
        });
    }
};

} // namespace

TEST(StageTest, OneShotPlaysAtTheStageVolume) {
    StageFixture f;
    f.stage.setSoundVolume(0.5f);
    f.stage.playOneShotSound(f.clip);
    f.stage.playOneShotSound(f.clip, 0.5f);
    f.stage.playOneShotSound(nullptr);
    f.stage.setSoundVolume(0);
    f.stage.playOneShotSound(f.clip); // silent: nothing to play
    const auto &shots = f.source.oneShots();
    // Of the five calls two arrive: the null clip and the one at stage volume 0 never reach the
    // source.
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].clip, f.clip);
    EXPECT_FLOAT_EQ(shots[0].volume, 0.5f);
    // The call's own volume is multiplied by the stage volume: 0.5 * 0.5.
    EXPECT_FLOAT_EQ(shots[1].volume, 0.25f);
    EXPECT_FALSE(f.source.isPlaying()); // one-shots leave the source's own state alone
}

TEST(StageTest, WithoutAPlayerSoundsAreDropped) {
    Stage stage;
    stage.playOneShotSound(AudioClip::create("click", 10, 1, 10));
    EXPECT_EQ(stage.soundVolume(), 1.0f);
}
