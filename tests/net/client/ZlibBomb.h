/*
 * Runs one shared block of 1 MiB of zeros through deflate until the count is used up, so the
 * memory taken follows that block and the compressed output, not the count.
 */
#pragma once
// A small zlib stream that inflates to many zero bytes, built without holding them in memory.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace velmor::client::test {

inline std::vector<std::uint8_t> zlibOfZeros(std::size_t count) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    const std::vector<std::uint8_t> zeros(1 << 20);
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[1 << 14];
    std::size_t left = count;
    int rc = Z_OK;
    do {
        std::size_t take = std::min(left, zeros.size());
        stream.next_in = const_cast<std::uint8_t *>(zeros.data());
        stream.avail_in = static_cast<uInt>(take);
        left -= take;
        // The last block carries Z_FINISH; a count of 0 finishes at once and still gives a
        // complete stream.
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A chunk filled to the brim may mean that more output is waiting, so deflate runs again
        // until it leaves room.
        do {
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            rc = deflate(&stream, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (rc != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

} // namespace velmor::client::test
