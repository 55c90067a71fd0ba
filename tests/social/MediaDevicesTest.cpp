/*
 * Checks how a JSON settings object becomes a microphone and a location service, and how both are
 * handed to the social classes. Small WAV files are written into the shared test directory to
 * serve as the recording source. A table then runs through accepted and refused settings,
 * comparing the exact reason for each refusal. The last test installs the devices in SocialHost,
 * the process-wide record that classes such as GPSAddress read, and clears it again.
 */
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
#include <stdexcept>
#include <string>

namespace velmor {
namespace {

// A mono 16-bit PCM WAV file of `count` samples of one value.
void writeWav(const std::string &path, std::int16_t value, std::uint32_t count) {
    // These helpers write the machine's own byte order, which matches the little-endian fields of
    // WAV on a little-endian machine.
    auto u32 = [](std::ofstream &o, std::uint32_t v) { o.write(reinterpret_cast<char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, std::uint16_t v) { o.write(reinterpret_cast<char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus 2 bytes
    // per sample. For 8000 samples that is 16036.
    u32(o, 36 + count * 2);
    o.write("WAVEfmt ", 8);
    // The format block is 16 bytes long: PCM, one channel, the sample rate, bytes per second,
    // bytes per frame and bits per sample. The rates must agree: 8000 samples of 2 bytes are 16000
    // bytes per second.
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
    // Without a device, start returns null instead of throwing, so callers have to test the clip.
    EXPECT_EQ(devices.microphone().start(false, 20, 8000), nullptr);
    EXPECT_FALSE(devices.location().isEnabledByUser());
}

TEST(MediaDevicesTest, SettingsChooseTheWavMicrophoneAndTheFixedLocation) {
    std::string wav = (test::MediaFiles::dir() / "voice.wav").string();
    // 8000 samples at 8000 per second make one second of sound at half of full scale.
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

// Every shape of the two settings: what the devices become, or the one-line reason they are
// refused with.
TEST(MediaDevicesTest, EachShapeOfTheSettingsGivesItsDevicesOrItsReason) {
    std::string wav = (test::MediaFiles::dir() / "table.wav").string();
    writeWav(wav, 100, 800);
    using nlohmann::json;
    // The fields after refused have defaults, so a row lists values just as far as they differ
    // from no microphone and a disabled location at 0, 0. Rows are filled by position, so a new
    // field belongs at the end.
    struct Case {
        const char *name;
        json settings;
        const char *refused; // null: accepted
        bool microphone = false;
        bool located = false;
        double latitude = 0, longitude = 0;
    };
    // Leaving out a key is accepted, but giving it as null is refused. A missing "enabled" means
    // on, as long as "location" itself is present. Coordinates are checked even when the location
    // is disabled, as the last row shows.
    const Case cases[] = {
        {"nothing given", json::object(), nullptr},
        {"settings that are not an object", json::array(), nullptr},
        {"a WAV file", {{"microphone_wav", wav}}, nullptr, true},
        {"location without enabled is on",
         {{"location", {{"latitude", 2.5}, {"longitude", -3}}}},
         nullptr,
         false,
         true,
         2.5,
         -3},
        {"an empty location is on at 0, 0", {{"location", json::object()}}, nullptr, false, true},
        {"location enabled",
         {{"location", {{"enabled", true}, {"latitude", 31.23}}}},
         nullptr,
         false,
         true,
         31.23},
        {"location disabled keeps its position",
         {{"location", {{"enabled", false}, {"latitude", 1}, {"longitude", 2}}}},
         nullptr,
         false,
         false,
         1,
         2},
        {"whole-number coordinates",
         {{"location", {{"latitude", 31}, {"longitude", 121}}}},
         nullptr,
         false,
         true,
         31,
         121},
        {"a microphone that is a number",
         {{"microphone_wav", 7}},
         "\"microphone_wav\" must be a file path"},
        {"an empty microphone path",
         {{"microphone_wav", ""}},
         "\"microphone_wav\" must be a file path"},
        {"a microphone of null",
         {{"microphone_wav", nullptr}},
         "\"microphone_wav\" must be a file path"},
        {"a location that is a text", {{"location", "here"}}, "\"location\" must be an object"},
        {"a location that is a list",
         {{"location", json::array({1, 2})}},
         "\"location\" must be an object"},
        {"a location of null", {{"location", nullptr}}, "\"location\" must be an object"},
        {"enabled as a text",
         {{"location", {{"enabled", "yes"}}}},
         "\"location.enabled\" must be true or false"},
        {"enabled as a number",
         {{"location", {{"enabled", 1}}}},
         "\"location.enabled\" must be true or false"},
        {"a latitude that is a text",
         {{"location", {{"latitude", "north"}}}},
         "\"location.latitude\" must be a number"},
        {"a longitude that is true",
         {{"location", {{"longitude", true}}}},
         "\"location.longitude\" must be a number"},
        {"a bad coordinate of a disabled location",
         {{"location", {{"enabled", false}, {"latitude", json::object()}}}},
         "\"location.latitude\" must be a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            // Another exception type is not caught here and fails the test, so the constructor has
            // to report bad settings as std::invalid_argument.
            try {
                MediaDevices devices(c.settings);
                // Reached when the constructor did not throw, which for a refused row is the
                // failure.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), c.refused);
            }
            // A refused row leaves no devices to look at.
            continue;
        }
        MediaDevices devices(c.settings);
        EXPECT_EQ(devices.microphone().devices().size(), c.microphone ? 1u : 0u);
        EXPECT_EQ(devices.location().isEnabledByUser(), c.located);
        // The position is compared for disabled locations too: they keep what the settings gave,
        // such as 1 and 2.
        EXPECT_DOUBLE_EQ(devices.location().lastData().latitude, c.latitude);
        EXPECT_DOUBLE_EQ(devices.location().lastData().longitude, c.longitude);
    }
}

TEST(MediaDevicesTest, InstallPointsTheSocialClassesAtTheDevices) {
    engine::FrameLoop loop;
    // The downloader takes the loop's main-thread queue, so the loop must be created first and, by
    // reverse destruction, outlives it.
    engine::CurlDownloader downloads(loop.mainThreadQueue());
    auto &host = loop.scene().createGameObject("GameApplication").addComponent<engine::Component>();
    MediaDevices devices(nlohmann::json{{"location", {{"latitude", 2.5}, {"longitude", 3.5}}}});
    devices.install(host, downloads);
    EXPECT_EQ(SocialHost::current().tasks, &host);
    EXPECT_EQ(SocialHost::current().downloads, &downloads);
    EXPECT_EQ(SocialHost::current().microphone, &devices.microphone());
    // Asks through SocialHost rather than through the devices, which proves that the location was
    // installed as well. It is on because the settings give no "enabled".
    EXPECT_TRUE(GPSAddress::IsGPSEnable());
    // SocialHost holds plain pointers to the locals of this test, so they are cleared before those
    // objects are destroyed.
    SocialHost::install({});
}

} // namespace
} // namespace velmor
