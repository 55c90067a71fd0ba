#include "ui/Stage.h"

#include <gtest/gtest.h>

using namespace velmor::ui;
using velmor::engine::AudioClip;

namespace {

// The stage only passes clips on; a handle that is never dereferenced stands in for one.
std::shared_ptr<AudioClip> fakeClip() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<AudioClip>(owner, reinterpret_cast<AudioClip *>(owner.get()));
}

} // namespace

TEST(StageTest, OneShotPlaysAtTheStageVolume) {
    Stage stage;
    std::vector<std::pair<AudioClip *, float>> played;
    stage.setOneShotPlayer([&](const std::shared_ptr<AudioClip> &clip, float volume) {
        played.emplace_back(clip.get(), volume);
    });
    auto clip = fakeClip();
    stage.setSoundVolume(0.5f);
    stage.playOneShotSound(clip);
    stage.playOneShotSound(clip, 0.5f);
    stage.playOneShotSound(nullptr);
    stage.setSoundVolume(0);
    stage.playOneShotSound(clip); // silent: nothing to play
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], std::make_pair(clip.get(), 0.5f));
    EXPECT_EQ(played[1], std::make_pair(clip.get(), 0.25f));
}

TEST(StageTest, WithoutAPlayerSoundsAreDropped) {
    Stage stage;
    stage.playOneShotSound(fakeClip());
    EXPECT_EQ(stage.soundVolume(), 1.0f);
}
