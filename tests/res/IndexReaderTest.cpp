#include "res/IndexReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace velmor {
namespace {

TEST(IndexReaderTest, ReadsBigEndianNumbersAndCountedTexts) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x02,
                                        'h',  'i',  0x00, 0x00, 0x00, 0x03, 0xE2, 0x82, 0xAC};
    IndexReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readInt(), 258);
    EXPECT_EQ(r.readInt(), -2);
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.readString(), "") << "a count of 0 is the empty text";
    EXPECT_EQ(r.readString(), "\xE2\x82\xAC");
    EXPECT_EQ(r.position(), bytes.size());
    EXPECT_THROW(r.readShort(), std::out_of_range);
}

TEST(IndexReaderTest, RejectsShortReadsAndNegativeCounts) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool number; // read an int rather than a text
    } cases[] = {
        {"int cut short", {0x00, 0x00, 0x01}, true},
        {"count cut short", {0x00}, false},
        {"text cut short", {0x00, 0x03, 'a', 'b'}, false},
        {"count 32768 reads negative", {0x80, 0x00}, false},
        {"count 65535 reads negative", {0xFF, 0xFF, 'x'}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexReader r(c.bytes.data(), c.bytes.size());
        if (c.number) {
            EXPECT_THROW(r.readInt(), std::out_of_range);
        } else {
            EXPECT_THROW(r.readString(), std::out_of_range);
        }
    }
}

TEST(IndexReaderTest, LongestReadableTextIs32767Bytes) {
    std::vector<uint8_t> bytes = {0x7F, 0xFF};
    bytes.resize(2 + 32767, 'z');
    IndexReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readString().size(), 32767u);
}

} // namespace
} // namespace velmor

#include "net/client/codec/ByteArray.h"

namespace velmor {
namespace {

// The index is written with the network framework's encoding; both readers must agree byte for
// byte on what they read and on where they fail.
TEST(IndexReaderTest, AgreesWithTheNetworkByteArray) {
    client::ByteArray written;
    written.writeInt(3);
    for (const char *text : {"", "ui/\xE6\x8C\x89\xE9\x92\xAE.png", "bundle.ab"})
        written.writeString(text);
    written.writeString(std::string(32767, 'L'));
    std::vector<std::vector<uint8_t>> inputs = {written.bytes()};
    for (size_t cut : {1, 5, 9, 40})
        inputs.emplace_back(written.bytes().begin(), written.bytes().begin() + cut);
    inputs.push_back({0, 0, 0, 1, 0x80, 0x00});
    inputs.push_back({0, 0, 0, 1, 0xFF, 0xFF, 'x'});
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        const auto &bytes = inputs[i];
        client::ByteArray theirs(bytes);
        IndexReader ours(bytes.data(), bytes.size());
        auto step = [&](auto readTheirs, auto readOurs) {
            bool theirsThrew = false, oursThrew = false;
            decltype(readTheirs()) a{}, b{};
            try {
                a = readTheirs();
            } catch (const std::out_of_range &) {
                theirsThrew = true;
            }
            try {
                b = readOurs();
            } catch (const std::out_of_range &) {
                oursThrew = true;
            }
            EXPECT_EQ(oursThrew, theirsThrew);
            if (!oursThrew && !theirsThrew) {
                EXPECT_EQ(a, b);
            }
            return !oursThrew && !theirsThrew;
        };
        if (!step([&] { return theirs.readInt(); }, [&] { return ours.readInt(); }))
            continue;
        while (step([&] { return theirs.readString(); }, [&] { return ours.readString(); })) {
        }
    }
}

} // namespace
} // namespace velmor
