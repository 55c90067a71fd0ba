/*
 * Lets callers append typed cells and read them back without knowing the class that stores them.
 */
#pragma once
// The typed list. Not synchronized, like ITObject.

#include <vector>

#include "net/client/data/CellAllocator.h"
#include "net/client/data/TDataWrapper.h"

namespace velmor::client {

class ITArray {
public:
    using Cells = std::vector<TDataWrapper, CellAllocator<TDataWrapper>>;

    virtual ~ITArray() = default;

    virtual void add(TDataWrapper wrappedObject) = 0;
    virtual const TDataWrapper &get(int index) const = 0;
    virtual int size() const = 0;

    // TArray returns its own storage here, so a later add may invalidate references into it.
    virtual const Cells &entries() const = 0;
};

} // namespace velmor::client
