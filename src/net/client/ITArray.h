#pragma once
// The typed list. Not synchronized, like ITObject.

#include <vector>

#include "net/client/TDataWrapper.h"

namespace velmor::client {

class ITArray {
public:
    virtual ~ITArray() = default;

    virtual void add(TDataWrapper wrappedObject) = 0;
    virtual const TDataWrapper &get(int index) const = 0;
    virtual int size() const = 0;

    virtual const std::vector<TDataWrapper> &entries() const = 0;
};

} // namespace velmor::client
