#include "net/client/codec/OutBuffer.h"

#include <algorithm>

namespace velmor::client {
namespace {

// The block a thread keeps between encodings; an encoding that starts while another is under
// way on the same thread (a nested one) takes a block of its own.
struct KeptBlock {
    std::unique_ptr<std::uint8_t[]> block;
    std::size_t capacity = 0;
};
thread_local KeptBlock kept;

} // namespace

OutBuffer::OutBuffer() {
    if (kept.block) {
        _block = std::move(kept.block);
        _capacity = kept.capacity;
        kept.capacity = 0;
    } else {
        _block = std::make_unique_for_overwrite<std::uint8_t[]>(INITIAL_SIZE);
        _capacity = INITIAL_SIZE;
    }
    _begin = _cursor = _block.get();
    _end = _begin + _capacity;
}

OutBuffer::~OutBuffer() {
    if (_capacity <= MAX_KEPT_SIZE && _capacity > kept.capacity) {
        kept.block = std::move(_block);
        kept.capacity = _capacity;
    }
}

void OutBuffer::grow(std::size_t count) {
    std::size_t used = size();
    std::size_t capacity = std::max(_capacity * 2, used + count);
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::memcpy(block.get(), _begin, used);
    _block = std::move(block);
    _capacity = capacity;
    _begin = _block.get();
    _cursor = _begin + used;
    _end = _begin + capacity;
}

} // namespace velmor::client
