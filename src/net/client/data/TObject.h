#pragma once
// TObject keeps its keys in first-put order (the order of the binary encoding); putting a key
// again replaces its cell in place. Small objects are searched linearly; past INDEX_THRESHOLD
// keys a hash index is kept beside the ordered cells. A 64-bit mask of key hashes answers most
// look-ups of absent keys (every put while decoding) without comparing any text.

#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "net/client/data/ITObject.h"

namespace velmor::client {

class TObject : public ITObject {
public:
    static constexpr std::size_t INDEX_THRESHOLD = 32;

    static std::shared_ptr<TObject> newInstance() { return std::make_shared<TObject>(); }
    // An object whose cells a decoder cuts from arena (see CellArena).
    template <typename Kind = TObject> static std::shared_ptr<Kind> newIn(CellArena *arena) {
        arena = NodeAllocator<Kind>::forNode(arena);
        return std::allocate_shared<Kind>(NodeAllocator<Kind>(arena), arena);
    }
    static std::shared_ptr<TObject> newFromBinaryData(ByteArray &data);
    // The result is a TObjectLite.
    static std::shared_ptr<TObject> newFromJson(const std::string &json);

    TObject() = default;
    explicit TObject(CellArena *arena) : dataHolder(CellAllocator<Entry>(arena)) {}
    // Objects are shared by reference, never copied or moved as values.
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;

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
    const Entries &entries() const final { return dataHolder; }

    void reserve(std::size_t count) { dataHolder.reserve(count); }
    // put for decoders: takes the key by value so a freshly read key is moved, not copied.
    void putMoved(std::string key, TDataWrapper val);
    // The cell of key for a decoder to fill: the existing one (a repeated key keeps its place) or
    // a new empty one at the end.
    TDataWrapper &slot(std::string key);
    // put for decoders that read the key in place: the cell is built from cellArgs (the
    // arguments of a TDataWrapper constructor) right where it is stored.
    template <typename... CellArgs> void emplace(std::string_view key, CellArgs &&...cellArgs) {
        std::uint64_t bit = keyBit(key);
        if ((_keyMask & bit) != 0 || _index) {
            if (auto *cell = const_cast<TDataWrapper *>(find(key))) {
                *cell = TDataWrapper(std::forward<CellArgs>(cellArgs)...);
                return;
            }
            if (_index)
                _index->emplace(key, dataHolder.size());
        }
        _keyMask |= bit;
        dataHolder.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(std::forward<CellArgs>(cellArgs)...));
        if (!_index && dataHolder.size() > INDEX_THRESHOLD)
            buildIndex();
    }

protected:
    const TDataWrapper *find(std::string_view key) const;

private:
    // One of 64 bits picked by a cheap hash of the key's length and a few of its bytes.
    static std::uint64_t keyBit(std::string_view key) {
        std::uint32_t h = static_cast<std::uint32_t>(key.size());
        if (!key.empty()) {
            h = h * 31 + static_cast<unsigned char>(key.front());
            h = h * 31 + static_cast<unsigned char>(key[key.size() / 2]);
            h = h * 31 + static_cast<unsigned char>(key.back());
        }
        return std::uint64_t{1} << ((h * 0x9E3779B1u) >> 26);
    }
    void buildIndex();
    // Looks texts and views up alike, so no key is copied to be found.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

    Entries dataHolder;
    std::uint64_t _keyMask = 0; // the keyBit of every key held
    std::unique_ptr<Index> _index;
};

// The objects the JSON decoder builds: JSON numbers are never bytes, so getByte reads a 32-bit
// integer and maps -256..-1 to 0..255.
class TObjectLite : public TObject {
public:
    using TObject::TObject;
    std::uint8_t getByte(const std::string &key) const override;
};

} // namespace velmor::client
