/*
 * Checks how IndexReader decodes big-endian numbers and texts preceded by a two-byte count, and
 * that a read it cannot satisfy raises std::out_of_range. Fixed byte sequences pin down the format
 * first. The reader is then run in step with the network ByteArray, and its whole-record read with
 * three single text reads. These pairs must agree on values and on failures, since either side may
 * be used on the same bytes.
 */
#include "res/IndexReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace velmor {
namespace {

TEST(IndexReaderTest, ReadsBigEndianNumbersAndCountedTexts) {
    // 00 00 01 02 is 1 * 256 + 2 = 258 and FF FF FF FE is -2. The last text has count 3 for a
    // single character, because counts are in bytes.
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x02,
                                        'h',  'i',  0x00, 0x00, 0x00, 0x03, 0xE2, 0x82, 0xAC};
    IndexReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readInt(), 258);
    EXPECT_EQ(r.readInt(), -2);
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.readString(), "") << "a count of 0 is the empty text";
    EXPECT_EQ(r.readString(), "\xE2\x82\xAC");
    EXPECT_EQ(r.position(), bytes.size());
    // The position is at the end, so even the smallest number read here must fail.
    EXPECT_THROW(r.readShort(), std::out_of_range);
}

// The count is a signed 16-bit number: 0x8000 is -32768 and 0xFFFF is -1. Both must be refused,
// not taken as 32768 or 65535.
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
    // 0x7FFF is the largest count that is still positive.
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
    // The cuts fall inside the leading int (1), inside the first count (5), one byte into the
    // second text (9) and six bytes into the long last text (40).
    for (size_t cut : {1, 5, 9, 40})
        inputs.emplace_back(written.bytes().begin(), written.bytes().begin() + cut);
    inputs.push_back({0, 0, 0, 1, 0x80, 0x00});
    inputs.push_back({0, 0, 0, 1, 0xFF, 0xFF, 'x'});
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        const auto &bytes = inputs[i];
        client::ByteArray theirs(bytes);
        IndexReader ours(bytes.data(), bytes.size());
        // Does the same read on both sides and compares the values only if neither threw, since a
        // failed read leaves its variable at the default. The result is true only when both
        // succeeded, which lets callers stop at the first failure.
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
        // Ends by failure, not by count: after the last text both readers have to throw on the
        // same call, or step reports the difference.
        while (step([&] { return theirs.readString(); }, [&] { return ours.readString(); })) {
        }
    }
}

} // namespace
} // namespace velmor

namespace velmor {
namespace {

// A whole record read at once must give what three text reads give: the same texts and end
// position, or the same error text, both where a record cannot reach past the end whatever
// its counts (the one-check path) and near the end (the checked path).
TEST(IndexReaderTest, RecordReadAgreesWithThreeTextReads) {
    // Takes the count and the number of bytes present separately, so a count can be written
    // without its text. 0x8001 becomes the bytes 80 01.
    auto counted = [](std::vector<uint8_t> &out, size_t count, size_t present) {
        out.push_back(uint8_t(count >> 8));
        out.push_back(uint8_t(count));
        out.insert(out.end(), present, 'x');
    };
    struct Case {
        const char *name;
        std::vector<size_t> counts; // the three counts as written
        size_t cut;                 // bytes removed from the end of the record
    } cases[] = {
        {"three texts", {3, 10, 7}, 0},
        {"empty texts", {0, 0, 0}, 0},
        {"longest texts", {32767, 32767, 32767}, 0},
        {"first count negative", {0x8000, 4, 4}, 0},
        {"second count negative", {4, 0xFFFF, 4}, 0},
        {"third count negative", {4, 4, 0x8001}, 0},
        {"cut inside the third text", {4, 4, 9}, 3},
        {"cut inside the third count", {4, 4, 9}, 10},
        {"cut inside the first text", {40, 4, 9}, 50},
    };
    for (bool nearEnd : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nearEnd ? ", near the end" : ", far from it"));
            std::vector<uint8_t> bytes = {'h', 'e', 'a', 'd'};
            // Counts from 0x8000 up read as negative and are refused, so no text is written for
            // them.
            for (size_t count : c.counts)
                counted(bytes, count, count < 0x8000 ? count : 0);
            // Counts 4, 4, 9 make a record of 23 bytes. Cutting 3 leaves six bytes of the third
            // text; cutting 10 leaves 13, one byte into the third count.
            bytes.resize(bytes.size() - c.cut);
            // The longest valid record is 3 * (2 + 32767) = 98307 bytes, well within this padding.
            // Cut records then read on into zeros instead of running out.
            if (!nearEnd)
                bytes.resize(bytes.size() + 3 * 0x10000, 0); // room for any count
            IndexReader one(bytes.data(), bytes.size()), three(bytes.data(), bytes.size());
            // Both readers step over the four bytes of "head", so the record does not start at
            // position 0.
            one.readInt();
            three.readInt();
            std::string_view a, b, c3;
            std::string oneError, threeError;
            std::string_view x, y, z;
            try {
                one.readRecord(a, b, c3);
            } catch (const std::out_of_range &e) {
                oneError = e.what();
            }
            try {
                x = three.readStringView();
                y = three.readStringView();
                z = three.readStringView();
            } catch (const std::out_of_range &e) {
                threeError = e.what();
            }
            EXPECT_EQ(oneError, threeError);
            // Holds after a failure too: the whole-record read must stop where the single reads
            // stopped.
            EXPECT_EQ(one.position(), three.position());
            if (threeError.empty()) {
                // Compares addresses, not only text: both ways must give views into the input
                // buffer at the same place, for empty texts as well.
                EXPECT_EQ(a.data(), x.data());
                EXPECT_EQ(a.size(), x.size());
                EXPECT_EQ(b.data(), y.data());
                EXPECT_EQ(b.size(), y.size());
                EXPECT_EQ(c3.data(), z.data());
                EXPECT_EQ(c3.size(), z.size());
            }
        }
    }
}

} // namespace
} // namespace velmor
