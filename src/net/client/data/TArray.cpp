/*
 * Appends cells to the list's vector and reads them back with a bounds check.
 */
#include "net/client/data/TArray.h"

#include "net/client/base/Errors.h"

namespace velmor::client {

void TArray::add(TDataWrapper wrappedObject) {
    dataHolder.push_back(std::move(wrappedObject));
}

const TDataWrapper &TArray::get(int index) const {
    // The sign test has to come before the cast, which would turn -1 into a huge index.
    if (index < 0 || index >= size())
        throw OutOfRangeError("Index was out of range: " + std::to_string(index) + " (size " +
                              std::to_string(size()) + ")");
    return dataHolder[static_cast<std::size_t>(index)];
}

} // namespace velmor::client
