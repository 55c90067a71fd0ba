#pragma once
// TObject keeps its keys in first-put order (the order of the binary encoding); putting a key
// again replaces its cell in place. Small objects are searched linearly; past INDEX_THRESHOLD
// keys a hash index is kept beside the ordered cells.

#include <memory>
#include <unordered_map>

#include "net/client/ITObject.h"

namespace velmor::client {

class TObject : public ITObject {
public:
    static constexpr std::size_t INDEX_THRESHOLD = 32;

    static std::shared_ptr<TObject> newInstance() { return std::make_shared<TObject>(); }
    static std::shared_ptr<TObject> newFromBinaryData(ByteArray &data);
    // The result is a TObjectLite.
    static std::shared_ptr<TObject> newFromJson(const std::string &json);

    bool containsKey(const std::string &key) const override { return find(key) != nullptr; }
    std::uint8_t getByte(const std::string &key) const override;
    const TDataWrapper &get(const std::string &key) const override;
    std::int32_t getInt(const std::string &key) const final;
    std::vector<std::string> getKeys() const final;
    std::shared_ptr<ITObject> getTObject(const std::string &key) const final;
    std::optional<std::string> getString(const std::string &key) const final;
    bool isNull(const std::string &key) const final;
    void put(const std::string &key, TDataWrapper val) final;
    void putByte(const std::string &key, std::uint8_t val) final;
    void putInt(const std::string &key, std::int32_t val) final;
    void putTObject(const std::string &key, std::shared_ptr<ITObject> val) final;
    void putString(const std::string &key, std::string val) final;
    int size() const final { return static_cast<int>(dataHolder.size()); }
    ByteArray toBinary() const final;
    std::string toJson() const final;
    const std::vector<Entry> &entries() const final { return dataHolder; }

    void reserve(std::size_t count) { dataHolder.reserve(count); }
    // put for decoders: takes the key by value so a freshly read key is moved, not copied.
    void putMoved(std::string key, TDataWrapper val);
    // The cell of key for a decoder to fill: the existing one (a repeated key keeps its place) or
    // a new empty one at the end.
    TDataWrapper &slot(std::string key);

protected:
    const TDataWrapper *find(const std::string &key) const;

private:
    std::vector<Entry> dataHolder;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> _index;
};

// The objects the JSON decoder builds: JSON numbers are never bytes, so getByte reads a 32-bit
// integer and maps -256..-1 to 0..255.
class TObjectLite : public TObject {
public:
    std::uint8_t getByte(const std::string &key) const override;
};

} // namespace velmor::client
