#include "social/MediaDevices.h"

#include "social/MediaFiles.h"

#include "engine/Component.h"
#include "engine/CurlDownloader.h"
#include "engine/FrameLoop.h"
#include "engine/LocationService.h"
#include "engine/Microphone.h"
#include "social/GPSAddress.h"
#include "social/SocialHost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>

namespace velmor {
namespace {

// A mono 16-bit PCM WAV file of `count` samples of one value.
void writeWav(const std::string &path, std::int16_t value, std::uint32_t count) {
    auto u32 = [](std::ofstream &o, std::uint32_t v) { o.write(reinterpret_cast<char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, std::uint16_t v) { o.write(reinterpret_cast<char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    u32(o, 36 + count * 2);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);
    u16(o, 1);
    u32(o, 8000);
    u32(o, 16000);
    u16(o, 2);
    u16(o, 16);
    o.write("data", 4);
    u32(o, count * 2);
    for (std::uint32_t i = 0; i < count; ++i)
        o.write(reinterpret_cast<const char *>(&value), 2);
}

TEST(MediaDevicesTest, EmptySettingsGiveNoMicrophoneAndNoLocation) {
    MediaDevices devices(nlohmann::json::object());
    EXPECT_TRUE(devices.microphone().devices().empty());
    EXPECT_EQ(devices.microphone().start(false, 20, 8000), nullptr);
    EXPECT_FALSE(devices.location().isEnabledByUser());
}

TEST(MediaDevicesTest, SettingsChooseTheWavMicrophoneAndTheFixedLocation) {
    std::string wav = (test::MediaFiles::dir() / "voice.wav").string();
    writeWav(wav, 16384, 8000);
    MediaDevices devices(nlohmann::json{
        {"microphone_wav", wav},
        {"location", {{"enabled", true}, {"latitude", 31.23}, {"longitude", 121.47}}}});
    EXPECT_EQ(devices.microphone().devices().size(), 1u);
    EXPECT_NE(devices.microphone().start(false, 20, 8000), nullptr);
    devices.microphone().end();
    ASSERT_TRUE(devices.location().isEnabledByUser());
    devices.location().start(10, 10);
    EXPECT_DOUBLE_EQ(devices.location().lastData().latitude, 31.23);
    EXPECT_DOUBLE_EQ(devices.location().lastData().longitude, 121.47);
}

TEST(MediaDevicesTest, DisabledLocationAndWrongKinds) {
    MediaDevices off(nlohmann::json{{"location", {{"enabled", false}, {"latitude", 1}}}});
    EXPECT_FALSE(off.location().isEnabledByUser());
    MediaDevices odd(nlohmann::json{{"microphone_wav", 7}, {"location", "here"}});
    EXPECT_TRUE(odd.microphone().devices().empty());
    EXPECT_FALSE(odd.location().isEnabledByUser());
}

TEST(MediaDevicesTest, InstallPointsTheSocialClassesAtTheDevices) {
    engine::FrameLoop loop;
    engine::CurlDownloader downloads(loop.mainThreadQueue());
    auto &host = loop.scene().createGameObject("GameApplication").addComponent<engine::Component>();
    MediaDevices devices(nlohmann::json{{"location", {{"latitude", 2.5}, {"longitude", 3.5}}}});
    devices.install(host, downloads);
    EXPECT_EQ(SocialHost::current().tasks, &host);
    EXPECT_EQ(SocialHost::current().downloads, &downloads);
    EXPECT_EQ(SocialHost::current().microphone, &devices.microphone());
    EXPECT_TRUE(GPSAddress::IsGPSEnable());
    SocialHost::install({});
}

} // namespace
} // namespace velmor
