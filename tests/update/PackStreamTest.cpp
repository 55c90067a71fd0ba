#include "update/PackStream.h"

#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velmor::client {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return text;
}

TEST(PackStreamTest, ReadsBytesThenReportsTheEnd) {
    TempDir dir;
    writeText(dir / "a", std::string("\x01\xff", 2) + "abc");
    PackStream stream(dir / "a");
    EXPECT_EQ(stream.size(), 5);
    EXPECT_EQ(stream.readByte(), 1);
    EXPECT_EQ(stream.readByte(), 255);
    std::string out;
    EXPECT_FALSE(stream.readBytes(4, out)) << "only three bytes are left";
    EXPECT_EQ(stream.readByte(), -1);
    EXPECT_THROW(PackStream(dir / "missing"), std::runtime_error);
}

TEST(PackStreamTest, CopiesRangesIntoFilesAndThroughTheBufferFallback) {
    TempDir dir;
    // Larger than the fallback's chunk so that it loops.
    std::string content = pattern(PackStream::COPY_CHUNK * 2 + 12345);
    writeText(dir / "archive", content);
    PackStream stream(dir / "archive");

    int file = ::open((dir / "file").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    stream.copyRange(7, static_cast<int64_t>(content.size()) - 7, file);
    ::close(file);
    EXPECT_EQ(readText(dir / "file"), content.substr(7));

    // The kernel cannot copy from a file into a pipe, so this goes through the buffer.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, n);
    });
    int64_t length = static_cast<int64_t>(PackStream::COPY_CHUNK) + 999;
    stream.copyRange(3, length, pipeFds[1]);
    ::close(pipeFds[1]);
    reader.join();
    ::close(pipeFds[0]);
    EXPECT_EQ(received, content.substr(3, static_cast<size_t>(length)));

    auto bytes = stream.readRange(10, 5);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content.substr(10, 5));
}

} // namespace
} // namespace velmor::client
