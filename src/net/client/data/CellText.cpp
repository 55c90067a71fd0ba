/*
 * Places a new text by its length: inside the cell, in an open arena or on the heap, with _tag
 * recording which, so that release() frees heap bytes alone.
 */
#include "net/client/data/CellText.h"

#include <new>
#include <stdexcept>

#include "net/client/codec/ShortCopy.h"
#include "net/client/data/CellArena.h"

namespace velmor::client {

// Runs from constructors only, so there is no earlier text to free; 15 bytes stay inline, 16 go
// out of line.
void CellText::assign(std::string_view text, CellArena *arena) {
    if (text.size() <= INLINE_CAPACITY) {
        copyShort(_bytes, text.data(), text.size());
        _tag = static_cast<std::uint8_t>(text.size());
        return;
    }
    if (text.size() > UINT32_MAX)
        throw std::length_error("A cell's text is limited to 4 GiB");
    char *bytes;
    if (arena && arena->isOpen()) {
        bytes = static_cast<char *>(arena->allocate(text.size(), 1));
        _tag = ARENA;
    } else {
        bytes = new char[text.size()];
        _tag = HEAP;
    }
    std::memcpy(bytes, text.data(), text.size());
    setOut(bytes, static_cast<std::uint32_t>(text.size()));
}

} // namespace velmor::client
