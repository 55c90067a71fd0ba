#pragma once
// The text of a STRING cell: up to INLINE_CAPACITY bytes inside the cell, longer texts on the heap
// or, for a decoded tree, in its CellArena. Sixteen bytes, half a std::string, so a cell is
// smaller too. Copies always own their bytes (inside or on the heap); a move hands over what it
// holds, so a text cut from an arena stays inside that arena's tree, as cells are only ever moved
// within one object (the way decoders build them).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace velmor::client {

class CellArena;

class CellText {
public:
    static constexpr std::size_t INLINE_CAPACITY = 15;

    CellText() noexcept { _tag = 0; }
    // Implicit, as a cell takes any text.
    CellText(std::string_view text) { assign(text, nullptr); }
    CellText(const std::string &text) : CellText(std::string_view(text)) {}
    CellText(const char *text) : CellText(std::string_view(text)) {}
    // Long texts go into arena while it is open.
    CellText(std::string_view text, CellArena *arena) { assign(text, arena); }
    CellText(const CellText &other) { assign(other.view(), nullptr); }
    CellText(CellText &&other) noexcept {
        std::memcpy(static_cast<void *>(this), &other, sizeof(CellText));
        other._tag = 0;
    }
    CellText &operator=(const CellText &other) {
        if (this != &other) {
            CellText copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    CellText &operator=(CellText &&other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(static_cast<void *>(this), &other, sizeof(CellText));
            other._tag = 0;
        }
        return *this;
    }
    ~CellText() { release(); }

    const char *data() const { return isInline() ? _bytes : outPtr(); }
    std::size_t size() const { return isInline() ? _tag : outSize(); }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    // Whether the destructor has anything to give back.
    bool ownsHeapBytes() const { return _tag == HEAP; }

    friend bool operator==(const CellText &a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CellText &a, const CellText &b) { return a.view() == b.view(); }
    friend std::ostream &operator<<(std::ostream &out, const CellText &text) {
        return out << text.view();
    }

private:
    // The last byte tells the forms apart: 0 to INLINE_CAPACITY is the length of an inline text.
    static constexpr std::uint8_t HEAP = 0x80;
    static constexpr std::uint8_t ARENA = 0x81;

    bool isInline() const { return _tag <= INLINE_CAPACITY; }
    void assign(std::string_view text, CellArena *arena);
    void release() noexcept {
        if (_tag == HEAP)
            delete[] outPtr();
    }
    // Out of line, the first eight bytes are the pointer and the next four the length.
    const char *outPtr() const {
        const char *p;
        std::memcpy(&p, _bytes, sizeof p);
        return p;
    }
    std::uint32_t outSize() const {
        std::uint32_t n;
        std::memcpy(&n, _bytes + sizeof(const char *), sizeof n);
        return n;
    }
    void setOut(const char *p, std::uint32_t n) {
        std::memcpy(_bytes, &p, sizeof p);
        std::memcpy(_bytes + sizeof p, &n, sizeof n);
    }

    alignas(8) char _bytes[INLINE_CAPACITY];
    std::uint8_t _tag;
};

static_assert(sizeof(CellText) == 16);

} // namespace velmor::client
