#pragma once
// Allocators over a decoder's CellArena, falling back to the heap when there is no arena or it is
// sealed. CellAllocator serves cell arrays, which hold no reference to the arena (their object
// does); NodeAllocator serves the objects and lists themselves, each holding one reference.
//
// Containers never carry an arena to a new owner: a copy starts on the heap, assignments and
// swaps keep each side's allocator, and objects and lists are never copied or moved as values,
// so a cell array cut from an arena always belongs to an object of that arena.

#include <cstddef>
#include <memory>
#include <type_traits>

#include "net/client/data/CellArena.h"

namespace velmor::client {

template <typename T, bool HoldsArena> class ArenaAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;
    template <typename U> struct rebind { using other = ArenaAllocator<U, HoldsArena>; };

    ArenaAllocator() = default;
    explicit ArenaAllocator(CellArena *arena) : _arena(arena) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U, HoldsArena> &other) : _arena(other.arena()) {}

    T *allocate(std::size_t n) {
        if constexpr (HoldsArena) {
            // Objects and lists are only made in an open arena (see forNode), so nothing
            // allocated through an arena comes from the heap and freeing needs no look-up.
            if (!_arena)
                return std::allocator<T>{}.allocate(n);
            _arena->retain();
        } else {
            if (!_arena || !_arena->isOpen())
                return std::allocator<T>{}.allocate(n);
        }
        return static_cast<T *>(_arena->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T *p, std::size_t n) {
        if constexpr (HoldsArena) {
            if (!_arena)
                std::allocator<T>{}.deallocate(p, n);
            else
                _arena->release();
        } else if (!_arena || !_arena->owns(p)) {
            std::allocator<T>{}.deallocate(p, n);
        }
    }
    // The arena an object or list made now is to use: none once it is sealed.
    static CellArena *forNode(CellArena *arena) {
        return arena && arena->isOpen() ? arena : nullptr;
    }
    // A cell that holds nothing to give back (a number, a short or arena text) is left as it is
    // rather than destroyed: its destructor would only dispatch on the kind of value, one
    // indirect call per cell, and nothing observes it. A key is still destroyed (a long one owns
    // memory).
    template <typename U> void destroy(U *p) {
        if constexpr (requires { p->holdsResources(); }) {
            if (!p->holdsResources())
                return;
        } else if constexpr (requires { p->second.holdsResources(); }) {
            if (!p->second.holdsResources()) {
                std::destroy_at(&p->first);
                return;
            }
        }
        std::destroy_at(p);
    }
    ArenaAllocator select_on_container_copy_construction() const { return {}; }

    CellArena *arena() const { return _arena; }
    template <typename U> bool operator==(const ArenaAllocator<U, HoldsArena> &other) const {
        return _arena == other.arena();
    }

private:
    CellArena *_arena = nullptr;
};

template <typename T> using CellAllocator = ArenaAllocator<T, false>;
template <typename T> using NodeAllocator = ArenaAllocator<T, true>;

} // namespace velmor::client
