/*
 * Turns trees of typed objects and lists into bytes and back. A value is a type byte followed by
 * its payload; an object or list has a 16-bit count and then its entries, with a key before each
 * value of an object. Encoding recurses from encodeTObject and encodeTArray through encodeObject,
 * and decoding mirrors it with readObject, readArray and readValue, so a change to the layout must
 * be made on both sides. Both directions pass a depth down and stop at MAX_DEPTH. Errors are
 * thrown, and a buffer passed in by the caller then keeps whatever was written or consumed before
 * the throw.
 */
#include "net/client/TDataSerializer.h"

#include "net/client/Errors.h"
#include "net/client/TArray.h"

namespace velmor::client {
namespace {

// The count travels as a signed 16-bit number, and the readers reject a negative one, so this is
// the largest count that survives the round trip.
constexpr int MAX_COUNT = 32767;
// Most messages fit, so the buffer rarely grows while encoding.
constexpr std::size_t INITIAL_CAPACITY = 1024;

[[noreturn]] void tooDeep() {
    throw DecodeError("Can't process Object. Nesting is deeper than " +
                      std::to_string(TDataSerializer::MAX_DEPTH) + " levels");
}

// Gives the cell's value only if the variant holds exactly T. Nothing is converted: an INT cell
// whose value is stored as std::int64_t raises TypeError.
template <typename T> const T &valueAs(TDataType typeId, const TValue &data) {
    const T *value = std::get_if<T>(&data);
    if (!value)
        throw TypeError("Can't encode a " + toString(typeId) +
                        " cell: its value is of another kind");
    return *value;
}

// Checks before narrowing: 40000 elements cast to 16 bits would turn into -25536, which the
// readers refuse.
void writeCount(ByteArray &buffer, std::size_t count, const char *what) {
    if (count > static_cast<std::size_t>(MAX_COUNT))
        throw OverflowError(std::string("Can't encode ") + what + " of " + std::to_string(count) +
                            " elements: at most 32767");
    buffer.writeShort(static_cast<std::int16_t>(count));
}

// Declared ahead because readValue calls both readers and they call it back for their entries.
std::shared_ptr<TObject> readObject(ByteArray &buffer, int depth);
std::shared_ptr<TArray> readArray(ByteArray &buffer, int depth);

// Reads one value (type byte and payload) and hands it to put as the arguments of a TDataWrapper
// constructor, so the cell is built where it is stored and texts are copied once.
template <typename Put> void readValue(ByteArray &buffer, int depth, Put &&put) {
    // The switch has no default: a byte that matches no case leaves it and reaches the DecodeError
    // at the end.
    std::uint8_t type = buffer.readByte();
    switch (static_cast<TDataType>(type)) {
    case TDataType::NULL_:
        put(TDataType::NULL_, std::in_place_type<std::monostate>);
        return;
    case TDataType::BOOL:
        put(TDataType::BOOL, std::in_place_type<bool>, buffer.readBool());
        return;
    case TDataType::BYTE:
        put(TDataType::BYTE, std::in_place_type<std::uint8_t>, buffer.readByte());
        return;
    case TDataType::SHORT:
        put(TDataType::SHORT, std::in_place_type<std::int16_t>, buffer.readShort());
        return;
    case TDataType::INT:
        put(TDataType::INT, std::in_place_type<std::int32_t>, buffer.readInt());
        return;
    case TDataType::LONG:
        put(TDataType::LONG, std::in_place_type<std::int64_t>, buffer.readLong());
        return;
    case TDataType::FLOAT:
        put(TDataType::FLOAT, std::in_place_type<float>, buffer.readFloat());
        return;
    case TDataType::DOUBLE:
        put(TDataType::DOUBLE, std::in_place_type<double>, buffer.readDouble());
        return;
    case TDataType::STRING:
        put(TDataType::STRING, std::in_place_type<std::string>, buffer.readStringView());
        return;
    case TDataType::BYTE_ARRAY: {
        std::int32_t count = buffer.readInt();
        // The length is signed on the wire, so a negative one is refused before it is used as a
        // span size.
        if (count < 0)
            throw DecodeError("Array negative size: " + std::to_string(count));
        auto bytes = buffer.readSpan(count);
        put(TDataType::BYTE_ARRAY, std::in_place_type<std::vector<std::uint8_t>>, bytes.begin(),
            bytes.end());
        return;
    }
    case TDataType::TARRAY:
        // readArray reads and checks the type byte itself, so the cursor goes back onto it. With
        // the type byte at position 5, the cursor is at 6 here and returns to 5.
        buffer.setPosition(buffer.position() - 1);
        put(TDataType::TARRAY, std::in_place_type<std::shared_ptr<ITArray>>,
            readArray(buffer, depth));
        return;
    case TDataType::TOBJECT:
        // Same step back as for a list: readObject expects to start at the type byte.
        buffer.setPosition(buffer.position() - 1);
        put(TDataType::TOBJECT, std::in_place_type<std::shared_ptr<ITObject>>,
            readObject(buffer, depth));
        return;
    }
    throw DecodeError("Unknow DataType ID: " + typeIdText(type));
}

std::shared_ptr<TObject> readObject(ByteArray &buffer, int depth) {
    // The outermost container has depth 0 and its entries get depth + 1, so the deepest container
    // accepted is at MAX_DEPTH - 1. This bounds the recursion, whatever nesting the input claims.
    if (depth >= TDataSerializer::MAX_DEPTH)
        tooDeep();
    std::uint8_t type = buffer.readByte();
    if (type != static_cast<std::uint8_t>(TDataType::TOBJECT))
        throw DecodeError("Invalid DataType. Expected: TOBJECT, found: " + std::to_string(type));
    std::int16_t count = buffer.readShort();
    if (count < 0)
        throw DecodeError("Can't decode Object. Size is negative: " + std::to_string(count));
    auto obj = std::make_shared<TObject>();
    // Each pair takes at least 3 bytes, so a count beyond that is no reason to reserve.
    obj->reserve(std::min<std::size_t>(count, buffer.bytesAvailable() / 3));
    for (int i = 0; i < count; ++i) {
        // The key is a view into the buffer, which reading the value does not change.
        std::string_view key = buffer.readStringView();
        // The generic lambda forwards the constructor arguments straight into the object's storage
        // under the key just read.
        readValue(buffer, depth + 1, [&](auto &&...cellArgs) {
            obj->emplace(key, std::forward<decltype(cellArgs)>(cellArgs)...);
        });
    }
    return obj;
}

std::shared_ptr<TArray> readArray(ByteArray &buffer, int depth) {
    if (depth >= TDataSerializer::MAX_DEPTH)
        tooDeep();
    std::uint8_t type = buffer.readByte();
    if (type != static_cast<std::uint8_t>(TDataType::TARRAY))
        throw DecodeError("Invalid DataType. Expected: TARRAY, found: " + typeIdText(type));
    std::int16_t count = buffer.readShort();
    if (count < 0)
        throw DecodeError("Can't decode Array. Size is negative: " + std::to_string(count));
    auto array = std::make_shared<TArray>();
    // An element takes at least its type byte, as a NULL_ has no payload. A count of 30000 with 12
    // bytes left therefore reserves 12 places, not 30000.
    array->reserve(std::min<std::size_t>(count, buffer.bytesAvailable()));
    for (int i = 0; i < count; ++i)
        readValue(buffer, depth + 1, [&](auto &&...cellArgs) {
            array->emplace(std::forward<decltype(cellArgs)>(cellArgs)...);
        });
    return array;
}

} // namespace

TDataSerializer &TDataSerializer::me() {
    // Created on the first call; the language makes that initialization happen once even when
    // threads race for it.
    static TDataSerializer instance;
    return instance;
}

ByteArray TDataSerializer::object2Binary(const ITObject &obj) const {
    ByteArray buffer;
    buffer.reserve(INITIAL_CAPACITY);
    encodeTObject(buffer, obj, 0);
    return buffer;
}

ByteArray TDataSerializer::array2Binary(const ITArray &array) const {
    ByteArray buffer;
    encodeTArray(buffer, array, 0);
    return buffer;
}

// Writes the type byte, the count and then the key and value pairs, the order readObject expects.
// The depth test comes first, so an object nested too deep adds no bytes of its own.
void TDataSerializer::encodeTObject(ByteArray &buffer, const ITObject &obj, int depth) const {
    if (depth >= MAX_DEPTH)
        tooDeep();
    buffer.writeByte(static_cast<std::uint8_t>(TDataType::TOBJECT));
    const auto &entries = obj.entries();
    writeCount(buffer, entries.size(), "an Object");
    for (const auto &[key, cell] : entries) {
        buffer.writeString(key);
        encodeObject(buffer, cell.getTypeId(), cell.getObject(), depth + 1);
    }
}

void TDataSerializer::encodeTArray(ByteArray &buffer, const ITArray &array, int depth) const {
    if (depth >= MAX_DEPTH)
        tooDeep();
    buffer.writeByte(static_cast<std::uint8_t>(TDataType::TARRAY));
    const auto &entries = array.entries();
    writeCount(buffer, entries.size(), "an Array");
    // The raised depth passes through encodeObject unchanged and is tested when the cell is itself
    // a container; plain values do not test it.
    for (const auto &cell : entries)
        encodeObject(buffer, cell.getTypeId(), cell.getObject(), depth + 1);
}

void TDataSerializer::encodeObject(ByteArray &buffer, TDataType typeId, const TValue &data,
                                   int depth) const {
    // Written case by case and not once before the switch, because encodeTArray and encodeTObject
    // write their own type byte and a second one would break decoding.
    auto typeByte = [&] { buffer.writeByte(static_cast<std::uint8_t>(typeId)); };
    switch (typeId) {
    case TDataType::NULL_:
        typeByte();
        return;
    case TDataType::BOOL:
        typeByte();
        buffer.writeBool(valueAs<bool>(typeId, data));
        return;
    case TDataType::BYTE:
        typeByte();
        buffer.writeByte(valueAs<std::uint8_t>(typeId, data));
        return;
    case TDataType::SHORT:
        typeByte();
        buffer.writeShort(valueAs<std::int16_t>(typeId, data));
        return;
    case TDataType::INT:
        typeByte();
        buffer.writeInt(valueAs<std::int32_t>(typeId, data));
        return;
    case TDataType::LONG:
        typeByte();
        buffer.writeLong(valueAs<std::int64_t>(typeId, data));
        return;
    case TDataType::FLOAT:
        typeByte();
        buffer.writeFloat(valueAs<float>(typeId, data));
        return;
    case TDataType::DOUBLE:
        typeByte();
        buffer.writeDouble(valueAs<double>(typeId, data));
        return;
    case TDataType::STRING:
        typeByte();
        // A STRING cell may hold no value. It goes out as an empty text, so it decodes as an empty
        // string and not as a NULL_ cell.
        if (std::holds_alternative<std::monostate>(data))
            buffer.writeString({});
        else
            buffer.writeString(valueAs<std::string>(typeId, data));
        return;
    case TDataType::BYTE_ARRAY: {
        const auto &bytes = valueAs<std::vector<std::uint8_t>>(typeId, data);
        // The length field is a signed 32-bit number. The check runs before the type byte is
        // written, so a refused array leaves nothing of itself in the buffer.
        if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
            throw OverflowError("Can't encode a BYTE_ARRAY of more than 2^31-1 bytes");
        typeByte();
        buffer.writeInt(static_cast<std::int32_t>(bytes.size()));
        buffer.writeBytes(bytes);
        return;
    }
    case TDataType::TARRAY: {
        const auto &array = valueAs<std::shared_ptr<ITArray>>(typeId, data);
        // The shared pointer can be null although the variant holds the right kind, and it is
        // dereferenced just below.
        if (!array)
            throw TypeError("Can't encode a TARRAY cell without a list");
        encodeTArray(buffer, *array, depth);
        return;
    }
    case TDataType::TOBJECT: {
        const auto &obj = valueAs<std::shared_ptr<ITObject>>(typeId, data);
        if (!obj)
            throw TypeError("Can't encode a TOBJECT cell without an object");
        encodeTObject(buffer, *obj, depth);
        return;
    }
    }
    // Reached when typeId holds a number that is none of the enumerators handled above.
    throw DecodeError("Unrecognized type in Object serialization: " + toString(typeId));
}

std::shared_ptr<TObject> TDataSerializer::binary2Object(ByteArray &data) const {
    // The smallest object is 3 bytes, a type byte and a two-byte count of zero, so 2 or fewer
    // cannot hold one.
    if (data.length() <= 2)
        throw DecodeError("Can't decode an Object. Byte data is insufficient. Size: " +
                          std::to_string(data.length()) + " byte(s)");
    // Decoding starts at the first byte wherever the caller left the cursor, unlike decodeTObject,
    // which reads from the current position.
    data.setPosition(0);
    return readObject(data, 0);
}

std::shared_ptr<TObject> TDataSerializer::decodeTObject(ByteArray &buffer, int depth) const {
    return readObject(buffer, depth);
}

// The caller passes the depth already reached, so a list read in the middle of a larger structure
// still counts toward the same limit.
std::shared_ptr<TArray> TDataSerializer::decodeTArray(ByteArray &buffer, int depth) const {
    return readArray(buffer, depth);
}

void TDataSerializer::decodeObject(ByteArray &buffer, int depth, TDataWrapper &out) const {
    readValue(buffer, depth, [&](auto &&...cellArgs) {
        // Runs after the payload has been read, so a decoding error leaves out as it was.
        out = TDataWrapper(std::forward<decltype(cellArgs)>(cellArgs)...);
    });
}

} // namespace velmor::client
