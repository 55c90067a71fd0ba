/*
 * Checks where ClipRecorder puts incoming blocks in the clip that begin() returns. Each write()
 * continues from the current position, and the loop flag decides whether a full clip ends the
 * recording or the position wraps to 0. The blocks are rising ramps, so a value found in the clip
 * shows which write left it there.
 */
#include "engine/sdl/ClipRecorder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace velmor::engine {
namespace {

std::vector<float> ramp(int from, int count) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), static_cast<float>(from));
    return v;
}

TEST(ClipRecorderTest, WithoutLoopTheRecordingStopsWhenTheClipIsFull) {
    ClipRecorder recorder;
    auto clip = recorder.begin(false, 1, 4);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name(), "Microphone");
    EXPECT_EQ(clip->samples(), 4);
    recorder.write(ramp(1, 3).data(), 3);
    EXPECT_EQ(recorder.position(), 3);
    EXPECT_TRUE(recorder.recording());
    // Only one place is free: 4 is stored, 5 and 6 are dropped, and the position rests at 4, one
    // past the last sample.
    recorder.write(ramp(4, 3).data(), 3);
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.position(), 4);
    EXPECT_EQ(clip->getData(4), (std::vector<float>{1, 2, 3, 4}));
    recorder.write(ramp(9, 2).data(), 2); // after the end: dropped
    EXPECT_EQ(clip->getData(4), (std::vector<float>{1, 2, 3, 4}));
    recorder.end();
    EXPECT_EQ(recorder.position(), 0);
}

TEST(ClipRecorderTest, ALoopingRecordingWrapsAndKeepsTheNewestSamples) {
    ClipRecorder recorder;
    auto clip = recorder.begin(true, 1, 4);
    recorder.write(ramp(1, 3).data(), 3);
    recorder.write(ramp(4, 3).data(), 3); // 4 at index 3, then 5 and 6 wrap to 0 and 1
    EXPECT_TRUE(recorder.recording());
    EXPECT_EQ(recorder.position(), 2);
    EXPECT_EQ(clip->getData(4), (std::vector<float>{5, 6, 3, 4}));
    // A block longer than the clip: only its last clip's worth is kept, in place.
    recorder.write(ramp(10, 9).data(), 9); // writes 10..18 from index 2; 15..18 survive
    // From index 2, nine samples end at 11, which is 3 in a clip of four; 15 lands on index 3 and
    // 16 to 18 on 0 to 2.
    EXPECT_EQ(recorder.position(), 3);
    EXPECT_EQ(clip->getData(4), (std::vector<float>{16, 17, 18, 15}));
}

TEST(ClipRecorderTest, NoClipForAnEmptyLengthOrRate) {
    ClipRecorder recorder;
    // A zero length or rate would leave no samples to record into, so begin() returns an empty
    // pointer and the recorder stays idle.
    EXPECT_FALSE(recorder.begin(false, 0, 8000));
    EXPECT_FALSE(recorder.begin(true, 1, 0));
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.position(), 0);
}

} // namespace
} // namespace velmor::engine
