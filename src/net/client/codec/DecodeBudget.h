#pragma once
// What one decoded message may take. The binary form is dense: an empty list is 3 bytes on the
// wire and a heap object of some hundred bytes once decoded, so a frame of a few kilobytes that
// inflates to a few megabytes of empty lists would decode to gigabytes. The decoder charges every
// cell against the budget and refuses the message with a DecodeError as soon as it is spent; the
// framing layer then drops that one packet and reads on.
//
// The limits are far beyond any game message (a full table state is some thousands of cells and
// well under a megabyte) and low enough that a phone survives a hostile one.

#include <cstddef>
#include <string>

#include "net/client/base/Errors.h"

namespace velmor::client {

struct DecodeBudget {
    static constexpr std::size_t MAX_CELLS = 500'000;
    // The estimated memory of the decoded tree: cells, objects and lists, texts, byte arrays.
    static constexpr std::size_t MAX_BYTES = 64u * 1024 * 1024;

    std::size_t maxCells = MAX_CELLS;
    std::size_t maxBytes = MAX_BYTES;
    // What the decoding took so far.
    std::size_t cells = 0;
    std::size_t bytes = 0;

    // One more cell that takes size bytes.
    void charge(std::size_t size) {
        ++cells;
        bytes += size;
        if (cells > maxCells || bytes > maxBytes)
            spent();
    }
    // Bytes without another cell (a text or a byte array held by a cell already charged).
    void chargeBytes(std::size_t size) {
        bytes += size;
        if (bytes > maxBytes)
            spent();
    }

    [[noreturn, gnu::noinline, gnu::cold]] void spent() const {
        if (cells > maxCells)
            throw DecodeError("Can't decode Object. The message holds more than " +
                              std::to_string(maxCells) + " values");
        throw DecodeError("Can't decode Object. The message takes more than " +
                          std::to_string(maxBytes) + " bytes decoded");
    }
};

} // namespace velmor::client
