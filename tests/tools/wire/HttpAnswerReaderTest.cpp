/*
 * Feeds HTTP answers to a reader in pieces and checks what it hands back. Each feed returns a
 * result; after Done the status, body and close flag are read, and an empty feed goes on with
 * bytes already held. Input it cannot read must end in Bad with a reason.
 */
#include "wire/HttpAnswerReader.h"

#include <gtest/gtest.h>

namespace velmor::wire {
namespace {

using Result = HttpAnswerReader::Result;

TEST(HttpAnswerReaderTest, ReadsAnswersWhateverTheirCutAndOneAfterAnother) {
    std::string two = "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc"
                      "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
    for (std::size_t step : {std::size_t(1), std::size_t(7), two.size()}) {
        SCOPED_TRACE(step);
        HttpAnswerReader reader;
        std::vector<std::pair<int, std::string>> answers;
        std::vector<bool> closes;
        for (std::size_t at = 0; at < two.size(); at += step) {
            // One piece may complete several answers: with the whole text fed at once, the first
            // feed ends the 200 and the empty feed after it ends the 404.
            for (Result r = reader.feed(std::string_view(two).substr(at, step)); r == Result::Done;
                 r = reader.feed({})) {
                answers.emplace_back(reader.status(), reader.body());
                closes.push_back(reader.closes());
                if (!reader.hasMore())
                    break;
            }
        }
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0], std::make_pair(200, std::string("abc")));
        EXPECT_EQ(answers[1], std::make_pair(404, std::string("no")));
        EXPECT_EQ(closes, (std::vector<bool>{false, true}));
    }
}

// The endless header is 17 + 20000 bytes without a blank line, so the reader must give up at its
// limit instead of waiting for the end.
TEST(HttpAnswerReaderTest, RefusesWhatItDoesNotRead) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *error;
    } cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "chunked answers are not read"},
        {"no length", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody", "answer without Content-Length"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "not an HTTP answer"},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n",
         "bad or too large Content-Length"},
        {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(20000, 'h'),
         "header above 16384 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswerReader reader;
        EXPECT_EQ(reader.feed(c.bytes), Result::Bad);
        EXPECT_EQ(reader.error(), c.error);
    }
    // A 204 has no body by definition, so the missing length that spoils a 200 is accepted here.
    HttpAnswerReader empty;
    EXPECT_EQ(empty.feed("HTTP/1.1 204 No Content\r\n\r\n"), Result::Done) << "no body needed";
    EXPECT_EQ(empty.body(), "");
}

} // namespace
} // namespace velmor::wire
