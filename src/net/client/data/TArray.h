#pragma once

#include <memory>

#include "net/client/data/ITArray.h"

namespace velmor::client {

class TArray : public ITArray {
public:
    static std::shared_ptr<TArray> newInstance() { return std::make_shared<TArray>(); }
    // A list whose cells a decoder cuts from arena (see CellArena).
    template <typename Kind = TArray> static std::shared_ptr<Kind> newIn(CellArena *arena) {
        arena = NodeAllocator<Kind>::forNode(arena);
        return std::allocate_shared<Kind>(NodeAllocator<Kind>(arena), arena);
    }

    TArray() = default;
    explicit TArray(CellArena *arena) : dataHolder(CellAllocator<TDataWrapper>(arena)) {}
    // Lists are shared by reference, never copied or moved as values.
    TArray(const TArray &) = delete;
    TArray &operator=(const TArray &) = delete;

    void add(TDataWrapper wrappedObject) override;
    // An index outside 0 to size-1 raises OutOfRangeError.
    const TDataWrapper &get(int index) const override;
    int size() const override { return static_cast<int>(dataHolder.size()); }
    const Cells &entries() const override { return dataHolder; }

    void reserve(std::size_t count) { dataHolder.reserve(count); }
    // A new empty cell at the end, for a decoder to fill.
    TDataWrapper &slot() { return dataHolder.emplace_back(); }
    // add for decoders: the cell is built in place from the arguments of a TDataWrapper
    // constructor.
    template <typename... CellArgs> void emplace(CellArgs &&...cellArgs) {
        dataHolder.emplace_back(std::forward<CellArgs>(cellArgs)...);
    }

protected:
    Cells dataHolder;
};

// The lists the JSON decoder builds; no other difference.
class TArrayLite : public TArray {
public:
    using TArray::TArray;
};

} // namespace velmor::client
