// Backend choice for sound and the microphone, on SDL's dummy driver (always there, no hardware)
// and on a driver name SDL does not know (as good as a machine without sound).
#include "engine/sdl/SdlAudioOutput.h"
#include "engine/sdl/SdlMicrophone.h"
#include "shell/ShellWindow.h"
#include "social/SocialHost.h"

#include "engine/AudioSource.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmor::engine {
namespace {

namespace shell = velmor::shell;
using velmor::SocialHost;

class SdlAudioTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("SDL_AUDIODRIVER"); }
    static void useDriver(const char *name) { ::setenv("SDL_AUDIODRIVER", name, 1); }

    // Waits (at most a few seconds) until the condition holds; the dummy device runs in real time.
    template <class F> static bool eventually(F condition) {
        return condition() || velmor::test::waitUntil(condition, velmor::test::WAIT_LIMIT,
                                                      std::chrono::milliseconds(5));
    }

    // The captured lines' texts.
    std::vector<std::string> log() const {
        std::vector<std::string> texts;
        for (const auto &line : _capture.lines)
            texts.push_back(line.text);
        return texts;
    }

    velmor::test::LogCapture _capture;
};

TEST_F(SdlAudioTest, ADeviceGivesSdlSoundThatPullsFromTheSources) {
    useDriver("dummy");
    std::shared_ptr<AudioOutput> output = openAudioOutput();
    auto *sdl = dynamic_cast<SdlAudioOutput *>(output.get());
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ(sdl->driver(), "dummy");
    EXPECT_TRUE(log().empty());

    FrameLoop loop(std::make_shared<ManualClock>());
    loop.setAudioOutput(output);
    auto &music = loop.scene().createGameObject("GameApplication").addComponent<AudioSource>();
    auto clip = AudioClip::create("bgm", 480, 1, 48000);
    clip->setData(std::vector<float>(480, 0.25f));
    music.setClip(clip);
    music.setLooping(true);
    music.play();
    EXPECT_EQ(sdl->mixer().soundingCount(), 1u);
    std::uint64_t before = sdl->framesPlayed();
    EXPECT_TRUE(eventually([&] { return sdl->framesPlayed() > before; }));
    music.pause();
    EXPECT_EQ(sdl->mixer().soundingCount(), 0u);
    music.unPause();
    EXPECT_EQ(sdl->mixer().soundingCount(), 1u);
    music.stop();
    EXPECT_EQ(sdl->mixer().soundingCount(), 0u);
}

TEST_F(SdlAudioTest, NoDeviceKeepsTheNullBackendWithOneLogLine) {
    useDriver("no-such-driver");
    EXPECT_EQ(openAudioOutput(), nullptr);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("audio: no audio driver"), std::string::npos) << log()[0];
    EXPECT_NE(log()[0].find("playing without sound"), std::string::npos) << log()[0];

    // Sources on the null backend keep their state as before.
    FrameLoop loop(std::make_shared<ManualClock>());
    loop.setAudioOutput(openAudioOutput());
    auto &voice = loop.scene().createGameObject("v").addComponent<AudioSource>();
    voice.setClip(AudioClip::create("voice", 10, 1, 10));
    voice.play();
    loop.step();
    EXPECT_TRUE(voice.isPlaying());
}

TEST_F(SdlAudioTest, TheMicrophoneCapturesFromTheDevice) {
    useDriver("dummy");
    auto sdl = SdlMicrophone::open();
    ASSERT_NE(sdl, nullptr);
    EXPECT_FALSE(sdl->devices().empty());
    auto clip = sdl->start(false, 1, 8000);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->samples(), 8000);
    EXPECT_EQ(clip->name(), "Microphone");
    EXPECT_TRUE(sdl->isRecording());
    EXPECT_TRUE(eventually([&] { return sdl->position() > 0; }));
    EXPECT_LE(sdl->position(), 8000);
    sdl->end();
    EXPECT_FALSE(sdl->isRecording());
    EXPECT_EQ(sdl->position(), 0);
    EXPECT_EQ(sdl->start(false, 0, 8000), nullptr);
    EXPECT_TRUE(log().empty());
}

// The shell's choice with a window: a WAV file in the settings wins, else the capture device,
// else the microphone the device services installed stays.
TEST_F(SdlAudioTest, TheWindowsMicrophoneTakesOverOnlyWithoutAWavFile) {
    NoMicrophone none;
    SocialHost::install({nullptr, nullptr, &none, nullptr});
    useDriver("dummy");
    EXPECT_EQ(shell::installWindowMicrophone({{"microphone_wav", "voice.wav"}}), nullptr);
    EXPECT_EQ(SocialHost::current().microphone, &none);

    auto microphone = shell::installWindowMicrophone(nlohmann::json::object());
    ASSERT_NE(dynamic_cast<SdlMicrophone *>(microphone.get()), nullptr);
    EXPECT_EQ(SocialHost::current().microphone, microphone.get());
    EXPECT_TRUE(log().empty());

    SocialHost::install({nullptr, nullptr, &none, nullptr});
    microphone.reset(); // SDL keeps its driver while anything still uses it
    useDriver("no-such-driver");
    EXPECT_EQ(shell::installWindowMicrophone(nlohmann::json::object()), nullptr);
    EXPECT_EQ(SocialHost::current().microphone, &none);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].rfind("Microphone: ", 0), 0u) << log()[0];
    SocialHost::install({});
}

} // namespace
} // namespace velmor::engine
