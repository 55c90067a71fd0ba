#pragma once
// The typed key/value object carried by every network message. Not synchronized: one thread at a
// time builds or reads an object; objects cross threads only through the framework's queues.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/client/data/CellAllocator.h"
#include "net/client/data/TDataWrapper.h"

namespace velmor::client {

class ByteArray;

class ITObject {
public:
    using Entry = std::pair<std::string, TDataWrapper>;
    using Entries = std::vector<Entry, CellAllocator<Entry>>;

    virtual ~ITObject() = default;

    virtual bool containsKey(const std::string &key) const = 0;
    virtual std::uint8_t getByte(const std::string &key) const = 0;
    virtual const TDataWrapper &get(const std::string &key) const = 0;
    virtual std::int32_t getInt(const std::string &key) const = 0;
    virtual std::vector<std::string> getKeys() const = 0;
    virtual std::shared_ptr<ITObject> getTObject(const std::string &key) const = 0;
    virtual std::optional<std::string> getString(const std::string &key) const = 0;
    virtual bool isNull(const std::string &key) const = 0;
    virtual void put(const std::string &key, TDataWrapper val) = 0;
    virtual void putByte(const std::string &key, std::uint8_t val) = 0;
    virtual void putInt(const std::string &key, std::int32_t val) = 0;
    virtual void putTObject(const std::string &key, std::shared_ptr<ITObject> val) = 0;
    virtual void putString(const std::string &key, std::string val) = 0;
    virtual int size() const = 0;
    virtual ByteArray toBinary() const = 0;
    virtual std::string toJson() const = 0;

    // The cells in key order; the encoders walk this instead of looking every key up.
    virtual const Entries &entries() const = 0;
};

} // namespace velmor::client
