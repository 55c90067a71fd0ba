#pragma once
// The memory of one decoded tree: its objects, lists and their cell arrays are cut from a few
// large blocks instead of one heap block each, which is most of what decoding costs otherwise.
//
// Each object or list of the tree holds one reference to the arena, dropped when its memory is
// handed back, so the arena lives exactly as long as the last object of the tree (a child kept
// after its parent is gone keeps the whole arena). Cell arrays take no reference of their own:
// only their object or list holds one, and it lets go of them first. While the decoder fills the
// arena it is open and used by that one thread, so counting is plain; seal() ends that, and from
// then on references drop atomically, as parts of one tree may be dropped on different threads.
// A sealed arena hands out nothing more: cells put into a decoded object later go to the heap, so
// a long-lived decoded object that keeps changing cannot grow its arena.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmor::client {

class CellArena {
public:
    static constexpr std::size_t MIN_BLOCK = 1024;
    static constexpr std::size_t MAX_FIRST_BLOCK = 64 * 1024;
    static constexpr std::size_t MAX_BLOCK = 1024 * 1024;

    // An open arena whose first block holds about sizeHint bytes.
    static CellArena *open(std::size_t sizeHint);

    CellArena(const CellArena &) = delete;
    CellArena &operator=(const CellArena &) = delete;

    bool isOpen() const { return !_sealed; }
    // Only while open, on the decoding thread. align is a power of two.
    void *allocate(std::size_t bytes, std::size_t align) {
        auto at = reinterpret_cast<std::uintptr_t>(_cursor);
        std::size_t pad = (0 - at) & (align - 1);
        if (pad + bytes > static_cast<std::size_t>(_limit - _cursor))
            return allocateInNewBlock(bytes, align);
        std::byte *p = _cursor + pad;
        _cursor = p + bytes;
        return p;
    }
    bool owns(const void *p) const {
        const auto *at = static_cast<const std::byte *>(p);
        if (at >= _blocks->begin() && at < _blocks->end)
            return true;
        return ownedByOlderBlock(at);
    }
    // One more object or list holds the arena; only while open.
    void retain() { ++_openCount; }
    // An object or list of the arena is gone; the last one frees the arena once it is sealed.
    void release() {
        if (!_sealed)
            --_openCount;
        else if (_liveCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    // The decoder is done: frees the arena at once if nothing of it is in use.
    void seal();

    // Seals on every way out of a decoder, exceptions included.
    class Session {
    public:
        explicit Session(std::size_t sizeHint) : _arena(open(sizeHint)) {}
        ~Session() { _arena->seal(); }
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;
        CellArena *arena() const { return _arena; }

    private:
        CellArena *_arena;
    };

private:
    struct Block {
        Block *next;
        std::byte *end;
        std::byte *begin() const {
            return reinterpret_cast<std::byte *>(const_cast<Block *>(this + 1));
        }
    };

    explicit CellArena(Block *first);
    void *allocateInNewBlock(std::size_t bytes, std::size_t align);
    bool ownedByOlderBlock(const std::byte *at) const;
    void destroy();

    Block *_blocks; // the newest first; the last is part of the arena's own allocation
    std::byte *_cursor;
    std::byte *_limit;
    std::size_t _lastBlockSize;
    std::int64_t _openCount = 0;             // references while open
    std::atomic<std::int64_t> _liveCount{0}; // references once sealed
    bool _sealed = false;
};

} // namespace velmor::client
