/*
 * Stores typed cells under text keys in one ordered vector, with a key mask and, for larger
 * objects, a hash index to speed up searching. The getters share find() and then check the kind of
 * value the cell holds; the putters build a cell and pass through put() and putMoved() to slot(),
 * which finds or appends its place. Mask, index and vector must change together, or find() would
 * miss keys. Conversion to and from binary and JSON is left to TDataSerializer.
 */
#include "net/client/data/TObject.h"

#include "net/client/base/Errors.h"
#include "net/client/codec/ByteArray.h"
#include "net/client/codec/TDataSerializer.h"

namespace velmor::client {
namespace {

// Being noreturn, it lets the getters dereference their value pointer straight after the check.
[[noreturn]] void typeError(const std::string &key, const char *wanted, const TDataWrapper &cell) {
    throw TypeError("Specified cast is not valid: key '" + key + "' holds " +
                    toString(cell.getTypeId()) + ", not " + wanted);
}

} // namespace

std::shared_ptr<TObject> TObject::newFromBinaryData(ByteArray &data) {
    return TDataSerializer::me().binary2Object(data);
}

std::shared_ptr<TObject> TObject::newFromJson(const std::string &json) {
    return TDataSerializer::me().json2object(json);
}

const TDataWrapper *TObject::find(std::string_view key) const {
    // A clear bit proves the key absent. A set bit may come from another key with the same hash,
    // so the text must still be compared.
    if ((_keyMask & keyBit(key)) == 0)
        return nullptr;
    // The index holds positions, not pointers, as the vector moves its cells when it grows.
    if (_index) {
        auto it = _index->find(key);
        return it == _index->end() ? nullptr : &dataHolder[it->second].second;
    }
    for (const auto &entry : dataHolder)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

const TDataWrapper &TObject::get(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    if (!cell)
        throw KeyNotFoundError("The given key '" + key + "' was not present in the object.");
    return *cell;
}

// An absent key reads as 0, but a cell of another kind, or one without a value, raises TypeError.
// getInt() follows the same rule.
std::uint8_t TObject::getByte(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    if (!cell)
        return 0;
    const auto *value = std::get_if<std::uint8_t>(&cell->getObject());
    if (!value)
        typeError(key, "a byte", *cell);
    return *value;
}

std::int32_t TObject::getInt(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    if (!cell)
        return 0;
    const auto *value = std::get_if<std::int32_t>(&cell->getObject());
    if (!value)
        typeError(key, "a 32-bit integer", *cell);
    return *value;
}

std::optional<std::string> TObject::getString(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    // Unlike the number getters, this treats a cell without a value like an absent key, whatever
    // its type id.
    if (!cell || !cell->hasValue())
        return std::nullopt;
    const auto *value = std::get_if<CellText>(&cell->getObject());
    if (!value)
        typeError(key, "a text", *cell);
    return value->str();
}

std::shared_ptr<ITObject> TObject::getTObject(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    if (!cell || !cell->hasValue())
        return nullptr;
    const auto *value = std::get_if<std::shared_ptr<ITObject>>(&cell->getObject());
    if (!value)
        typeError(key, "an object", *cell);
    return *value;
}

std::vector<std::string> TObject::getKeys() const {
    std::vector<std::string> keys;
    keys.reserve(dataHolder.size());
    for (const auto &entry : dataHolder)
        keys.push_back(entry.first);
    return keys;
}

bool TObject::isNull(const std::string &key) const {
    const TDataWrapper *cell = find(key);
    return !cell || !cell->hasValue();
}

void TObject::put(const std::string &key, TDataWrapper val) {
    putMoved(key, std::move(val));
}

void TObject::putMoved(std::string key, TDataWrapper val) {
    slot(std::move(key)) = std::move(val);
}

// The returned reference holds only until another key is appended, since that may reallocate the
// vector.
TDataWrapper &TObject::slot(std::string key) {
    if (auto *cell = const_cast<TDataWrapper *>(find(key)))
        return *cell;
    _keyMask |= keyBit(key);
    // Must run before the append: size() is then the position the new cell will get, and key has
    // not yet been moved away.
    if (_index)
        _index->emplace(key, dataHolder.size());
    dataHolder.emplace_back(std::move(key), TDataWrapper());
    // The 33rd key triggers the build, which picks up the cell just appended along with the
    // others; from then on the branch above adds each new key.
    if (!_index && dataHolder.size() > INDEX_THRESHOLD)
        buildIndex();
    return dataHolder.back().second;
}

void TObject::buildIndex() {
    _index = std::make_unique<Index>();
    // Twice the present count leaves room to grow before a rehash: 66 places for 33 keys.
    _index->reserve(dataHolder.size() * 2);
    for (std::size_t i = 0; i < dataHolder.size(); ++i)
        _index->emplace(dataHolder[i].first, i);
}

void TObject::putByte(const std::string &key, std::uint8_t val) {
    put(key, {TDataType::BYTE, val});
}
void TObject::putInt(const std::string &key, std::int32_t val) {
    put(key, {TDataType::INT, val});
}
void TObject::putString(const std::string &key, std::string val) {
    put(key, {TDataType::STRING, std::move(val)});
}
void TObject::putTObject(const std::string &key, std::shared_ptr<ITObject> val) {
    // A null pointer is stored as "no value". Kept as a pointer it would count as a value, and
    // isNull() would answer false.
    if (val)
        put(key, {TDataType::TOBJECT, std::move(val)});
    else
        put(key, {TDataType::TOBJECT, std::monostate{}});
}

ByteArray TObject::toBinary() const {
    return TDataSerializer::me().object2Binary(*this);
}
std::string TObject::toJson() const {
    return TDataSerializer::me().object2json(*this);
}

std::uint8_t TObjectLite::getByte(const std::string &key) const {
    std::int32_t value = getInt(key);
    // Signed bytes wrap once: -1 becomes 255 and -256 becomes 0, while -257 becomes -1 and is
    // refused below, as is 256.
    if (value < 0)
        value += 256;
    if (value < 0 || value > 255)
        throw OverflowError("Value was either too large or too small for an unsigned byte: key '" +
                            key + "'");
    return static_cast<std::uint8_t>(value);
}

} // namespace velmor::client
