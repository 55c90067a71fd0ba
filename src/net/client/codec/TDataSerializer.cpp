/*
 * Turns trees of objects and lists into a binary form, in which each value is a type byte and its
 * payload, and back. To encode, a TreeWriter recurses over the cells into an OutBuffer, and the
 * finished bytes are then copied to the result, so an error part way leaves a caller's buffer
 * untouched. To decode, a TreeReader takes its memory from an arena session and charges a
 * DecodeBudget as it goes. Both directions carry a depth and refuse containers at MAX_DEPTH or
 * deeper. binary2Object starts at the first byte, while the decode methods start at the buffer's
 * cursor.
 */
#include "net/client/codec/TDataSerializer.h"

#include <bit>

#include "net/client/base/Errors.h"
#include "net/client/codec/ByteCursor.h"
#include "net/client/codec/OutBuffer.h"
#include "net/client/data/TArray.h"

namespace velmor::client {
namespace {

// The count is two bytes that the reader takes as signed, so 32768 would come back as -32768 and
// be refused.
constexpr int MAX_COUNT = 32767;

// Used by both directions, so encoding a tree that is nested too deeply raises a DecodeError as
// well.
[[noreturn]] void tooDeep() {
    throw DecodeError("Can't process Object. Nesting is deeper than " +
                      std::to_string(TDataSerializer::MAX_DEPTH) + " levels");
}

// The encoders' errors are built out of line, which keeps the writers small enough to inline.
[[noreturn, gnu::noinline, gnu::cold]] void wrongKind(TDataType typeId) {
    throw TypeError("Can't encode a " + toString(typeId) + " cell: its value is of another kind");
}

[[noreturn, gnu::noinline, gnu::cold]] void tooManyElements(std::size_t count, const char *what) {
    throw OverflowError(std::string("Can't encode ") + what + " of " + std::to_string(count) +
                        " elements: at most 32767");
}

[[noreturn, gnu::noinline, gnu::cold]] void textTooLong(std::size_t size) {
    throw OverflowError("Value was either too large or too small for a UInt16: text of " +
                        std::to_string(size) + " byte(s)");
}

// Nothing is converted: a SHORT cell that holds a 32-bit integer is an error, because the type id
// alone fixes the payload's width. The reference points into data and lives as long as it does.
template <typename T> const T &valueAs(TDataType typeId, const TValue &data) {
    const T *value = std::get_if<T>(&data);
    if (!value)
        wrongKind(typeId);
    return *value;
}

// Writes a tree through a cursor that each step takes and hands back, so it lives in a register:
// kept in the OutBuffer, it would be reloaded after every byte stored (a store through a byte
// pointer may change any object), which cost more than the encoding itself.
class TreeWriter {
public:
    using Cursor = std::uint8_t *;

    explicit TreeWriter(OutBuffer &out) : _out(out) {}

    // Writes the type byte, the count, then each key directly followed by its cell. An object with
    // the single BYTE 7 under the key "a" takes 8 bytes: the object's type, 00 01, 00 01 61, the
    // BYTE type, 07.
    Cursor writeObject(Cursor at, const ITObject &obj, int depth) {
        if (depth >= TDataSerializer::MAX_DEPTH)
            tooDeep();
        const auto &entries = obj.entries();
        // One type byte and two count bytes; the stores below do not check for room themselves.
        at = _out.room(at, 3);
        *at++ = static_cast<std::uint8_t>(TDataType::TOBJECT);
        at = writeCount(at, entries.size(), "an Object");
        for (const auto &[key, cell] : entries) {
            at = writeText(at, key);
            // Cells sit one level below their container, but a scalar never tests the depth. With
            // the root at 0, containers at levels 0 to MAX_DEPTH - 1 pass.
            at = writeCell(at, cell.getTypeId(), cell.getObject(), depth + 1);
        }
        return at;
    }

    // Laid out like an object without the keys, so an empty list is exactly 3 bytes.
    Cursor writeArray(Cursor at, const ITArray &array, int depth) {
        if (depth >= TDataSerializer::MAX_DEPTH)
            tooDeep();
        const auto &entries = array.entries();
        at = _out.room(at, 3);
        *at++ = static_cast<std::uint8_t>(TDataType::TARRAY);
        at = writeCount(at, entries.size(), "an Array");
        for (const auto &cell : entries)
            at = writeCell(at, cell.getTypeId(), cell.getObject(), depth + 1);
        return at;
    }

    // The type byte and the payload of one cell. Every fixed-size form takes at most 9 bytes.
    Cursor writeCell(Cursor at, TDataType typeId, const TValue &data, int depth) {
        // Makes room for the type byte and width payload bytes in one step, then writes the type.
        // at is captured by reference because the block may move when it grows; the case must
        // store its payload through the updated at.
        auto fixed = [&](std::size_t width) {
            at = _out.room(at, 1 + width);
            *at++ = static_cast<std::uint8_t>(typeId);
        };
        switch (typeId) {
        // The type byte is the whole cell, and data is not looked at.
        case TDataType::NULL_:
            fixed(0);
            return at;
        case TDataType::BOOL: {
            bool value = valueAs<bool>(typeId, data);
            fixed(1);
            *at++ = value ? 1 : 0;
            return at;
        }
        case TDataType::BYTE: {
            std::uint8_t value = valueAs<std::uint8_t>(typeId, data);
            fixed(1);
            *at++ = value;
            return at;
        }
        case TDataType::SHORT: {
            auto value = static_cast<std::uint16_t>(valueAs<std::int16_t>(typeId, data));
            fixed(2);
            return OutBuffer::storeBig<2>(at, value);
        }
        case TDataType::INT: {
            auto value = static_cast<std::uint32_t>(valueAs<std::int32_t>(typeId, data));
            fixed(4);
            return OutBuffer::storeBig<4>(at, value);
        }
        case TDataType::LONG: {
            auto value = static_cast<std::uint64_t>(valueAs<std::int64_t>(typeId, data));
            fixed(8);
            return OutBuffer::storeBig<8>(at, value);
        }
        case TDataType::FLOAT: {
            auto value = std::bit_cast<std::uint32_t>(valueAs<float>(typeId, data));
            fixed(4);
            return OutBuffer::storeBig<4>(at, value);
        }
        case TDataType::DOUBLE: {
            auto value = std::bit_cast<std::uint64_t>(valueAs<double>(typeId, data));
            fixed(8);
            return OutBuffer::storeBig<8>(at, value);
        }
        case TDataType::STRING: {
            std::string_view text;
            // A STRING cell without a value is written as a text of count 0, so it reads back as
            // an empty text and not as NULL_.
            if (!std::holds_alternative<std::monostate>(data))
                text = valueAs<CellText>(typeId, data);
            // Reserves the type byte alone; writeText makes its own room for the count and the
            // characters.
            fixed(0);
            return writeText(at, text);
        }
        case TDataType::BYTE_ARRAY: {
            const auto &bytes = valueAs<std::vector<std::uint8_t>>(typeId, data);
            // The length goes out as four bytes that the reader takes as signed: 2^31 would come
            // back negative.
            if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
                throw OverflowError("Can't encode a BYTE_ARRAY of more than 2^31-1 bytes");
            fixed(4);
            at = OutBuffer::storeBig<4>(at, bytes.size());
            // fixed(4) covered just the type and the length, so the content needs room of its own
            // before the unchecked copy.
            at = _out.room(at, bytes.size());
            return OutBuffer::storeBytes(at, bytes.data(), bytes.size());
        }
        // fixed() is not called for the two container kinds, because writeArray and writeObject
        // write the type byte themselves and it would appear twice.
        case TDataType::TARRAY: {
            const auto &array = valueAs<std::shared_ptr<ITArray>>(typeId, data);
            // The variant can hold the right pointer type and still be null, which valueAs does
            // not notice.
            if (!array)
                throw TypeError("Can't encode a TARRAY cell without a list");
            return writeArray(at, *array, depth);
        }
        case TDataType::TOBJECT: {
            const auto &obj = valueAs<std::shared_ptr<ITObject>>(typeId, data);
            if (!obj)
                throw TypeError("Can't encode a TOBJECT cell without an object");
            return writeObject(at, *obj, depth);
        }
        }
        throw DecodeError("Unrecognized type in Object serialization: " + toString(typeId));
    }

private:
    // Relies on the caller having made room for the two bytes.
    static Cursor writeCount(Cursor at, std::size_t count, const char *what) {
        if (count > static_cast<std::size_t>(MAX_COUNT))
            tooManyElements(count, what);
        return OutBuffer::storeBig<2>(at, count);
    }

    // As ByteArray::writeString: a 16-bit count, then the UTF-8 bytes.
    Cursor writeText(Cursor at, std::string_view text) {
        if (text.size() > static_cast<std::size_t>(ByteArray::MAX_WRITE_STRING))
            textTooLong(text.size());
        // Room for count and text together, so the block grows at most once per text.
        at = _out.room(at, 2 + text.size());
        at = OutBuffer::storeBig<2>(at, text.size());
        return OutBuffer::storeBytes(at, text.data(), text.size());
    }

    OutBuffer &_out;
};

// Encodes through a TreeWriter into a fresh OutBuffer and hands the bytes to done.
template <typename Write, typename Done> auto encode(Write &&write, Done &&done) {
    OutBuffer out;
    TreeWriter writer(out);
    // The writer's cursor must be handed back before done runs: size() is measured from the
    // OutBuffer's own cursor, which still stands where the writer began or where the block last
    // grew.
    out.setCursor(write(writer, out.cursor()));
    return done(out);
}

// What the decoded forms take, as the budget counts them: a cell with its key, and an object or
// a list with its shared-reference bookkeeping.
constexpr std::size_t CELL_COST = sizeof(ITObject::Entry);
constexpr std::size_t CONTAINER_COST = sizeof(TObject) + 32;

// Reads a tree whose objects and lists are cut from one arena.
class TreeReader {
public:
    TreeReader(ByteArray &buffer, CellArena *arena, DecodeBudget &budget)
        : _in(buffer), _arena(arena), _budget(budget) {}

    // Reads the type byte of a root object. For nested ones readValue has already consumed it,
    // which is why the body is a separate method.
    std::shared_ptr<TObject> readObject(int depth) {
        checkDepth(depth);
        std::uint8_t type = _in.readByte();
        if (type != static_cast<std::uint8_t>(TDataType::TOBJECT))
            throw DecodeError("Invalid DataType. Expected: TOBJECT, found: " +
                              std::to_string(type));
        return readObjectBody(depth);
    }
    std::shared_ptr<TArray> readArray(int depth) {
        checkDepth(depth);
        std::uint8_t type = _in.readByte();
        if (type != static_cast<std::uint8_t>(TDataType::TARRAY))
            throw DecodeError("Invalid DataType. Expected: TARRAY, found: " + typeIdText(type));
        return readArrayBody(depth);
    }

    // Reads one value (type byte and payload) and hands it to put as the arguments of a
    // TDataWrapper constructor, so the cell is built where it is stored and texts are copied once.
    template <typename Put> void readValue(int depth, Put &&put) {
        // Charged before the value is read, so with the default limits the 500,001st value stops
        // the decoding before anything is built for it.
        _budget.charge(CELL_COST);
        std::uint8_t type = _in.readByte();
        switch (static_cast<TDataType>(type)) {
        case TDataType::NULL_:
            put(TDataType::NULL_, std::in_place_type<std::monostate>);
            return;
        // Just the byte 1 means true; 0, 2 or 255 all read as false.
        case TDataType::BOOL:
            put(TDataType::BOOL, std::in_place_type<bool>, _in.readByte() == 1);
            return;
        case TDataType::BYTE:
            put(TDataType::BYTE, std::in_place_type<std::uint8_t>, _in.readByte());
            return;
        case TDataType::SHORT:
            put(TDataType::SHORT, std::in_place_type<std::int16_t>, _in.readShort());
            return;
        case TDataType::INT:
            put(TDataType::INT, std::in_place_type<std::int32_t>, _in.readInt());
            return;
        case TDataType::LONG:
            put(TDataType::LONG, std::in_place_type<std::int64_t>, _in.readLong());
            return;
        case TDataType::FLOAT:
            put(TDataType::FLOAT, std::in_place_type<float>,
                std::bit_cast<float>(_in.readBig<4>()));
            return;
        case TDataType::DOUBLE:
            put(TDataType::DOUBLE, std::in_place_type<double>,
                std::bit_cast<double>(_in.readBig<8>()));
            return;
        case TDataType::STRING: {
            std::string_view text = _in.readStringView();
            // Charged before put, so a text that breaks the budget is refused without being
            // copied.
            _budget.chargeBytes(text.size());
            put(TDataType::STRING, std::in_place_type<CellText>, text, _arena);
            return;
        }
        case TDataType::BYTE_ARRAY: {
            std::int32_t count = _in.readInt();
            // Must come before readSpan, which takes a count that is not negative and converts it
            // to an unsigned size.
            if (count < 0)
                throw DecodeError("Array negative size: " + std::to_string(count));
            // Fails when fewer than count bytes are left, so a short message that claims a length
            // of a gigabyte allocates nothing for it.
            auto bytes = _in.readSpan(count);
            _budget.chargeBytes(bytes.size());
            put(TDataType::BYTE_ARRAY, std::in_place_type<std::vector<std::uint8_t>>, bytes.begin(),
                bytes.end());
            return;
        }
        case TDataType::TARRAY:
            // Tested before the recursion, which keeps the stack bounded whatever the message
            // nests.
            checkDepth(depth);
            put(TDataType::TARRAY, std::in_place_type<std::shared_ptr<ITArray>>,
                readArrayBody(depth));
            return;
        case TDataType::TOBJECT:
            checkDepth(depth);
            put(TDataType::TOBJECT, std::in_place_type<std::shared_ptr<ITObject>>,
                readObjectBody(depth));
            return;
        }
        // An unknown type cannot be skipped, as the length of its payload is unknown too, so the
        // whole message is refused.
        throw DecodeError("Unknow DataType ID: " + typeIdText(type));
    }

private:
    static void checkDepth(int depth) {
        if (depth >= TDataSerializer::MAX_DEPTH)
            tooDeep();
    }

    std::shared_ptr<TObject> readObjectBody(int depth) {
        std::int16_t count = _in.readShort();
        if (count < 0)
            throw DecodeError("Can't decode Object. Size is negative: " + std::to_string(count));
        // Adds bytes but no cell: a nested container's cell was counted by readValue, and the root
        // is not held by one. An empty nested list thus costs CELL_COST plus CONTAINER_COST.
        _budget.chargeBytes(CONTAINER_COST);
        auto obj = TObject::newIn(_arena);
        // Each pair takes at least 3 bytes, so a count beyond that is no reason to reserve.
        obj->reserve(std::min<std::size_t>(count, _in.bytesAvailable() / 3));
        for (int i = 0; i < count; ++i) {
            // The key is a view into the buffer, which reading the value does not change.
            std::string_view key = _in.readStringView();
            // The callback runs after the payload has been read, so a nested object or list is
            // complete before its parent stores it.
            readValue(depth + 1, [&](auto &&...cellArgs) {
                obj->emplace(key, std::forward<decltype(cellArgs)>(cellArgs)...);
            });
        }
        return obj;
    }

    std::shared_ptr<TArray> readArrayBody(int depth) {
        std::int16_t count = _in.readShort();
        if (count < 0)
            throw DecodeError("Can't decode Array. Size is negative: " + std::to_string(count));
        _budget.chargeBytes(CONTAINER_COST);
        auto array = TArray::newIn(_arena);
        // An element takes at least its type byte, so a claimed count of 32767 with 10 bytes left
        // reserves 10 places.
        array->reserve(std::min<std::size_t>(count, _in.bytesAvailable()));
        for (int i = 0; i < count; ++i)
            readValue(depth + 1, [&](auto &&...cellArgs) {
                array->emplace(std::forward<decltype(cellArgs)>(cellArgs)...);
            });
        return array;
    }

    // Holds the reading position while the tree is read; the ByteArray's own cursor moves when
    // this reader is destroyed.
    ByteCursor _in;
    // Borrowed from the caller's session, which must outlive the reader.
    CellArena *_arena;
    // The caller's budget, not a copy: passing the same one to several decode calls makes them
    // share its limits.
    DecodeBudget &_budget;
};

// What a decoded tree takes in memory, from the size of its binary form: about eight times as
// much for the usual game message (the arena grows past it when needed).
std::size_t arenaHint(const ByteArray &buffer) {
    // Counts the unread bytes alone: with 1,000 of them left the hint is 8,000.
    return static_cast<std::size_t>(buffer.bytesAvailable()) * 8;
}

} // namespace

// Built on the first call; the language guarantees that this happens once even when several
// threads arrive together.
TDataSerializer &TDataSerializer::me() {
    static TDataSerializer instance;
    return instance;
}

// The root counts as depth 0, and the returned array has its cursor at 0, ready to be read.
ByteArray TDataSerializer::object2Binary(const ITObject &obj) const {
    return encode([&](TreeWriter &w, auto at) { return w.writeObject(at, obj, 0); },
                  [](const OutBuffer &out) { return ByteArray(out.data(), out.size()); });
}

ByteArray TDataSerializer::array2Binary(const ITArray &array) const {
    return encode([&](TreeWriter &w, auto at) { return w.writeArray(at, array, 0); },
                  [](const OutBuffer &out) { return ByteArray(out.data(), out.size()); });
}

// Appends after what buffer already holds and leaves its read cursor alone. depth is the level at
// which obj itself sits, so an object embedded in a larger tree still meets the common limit.
void TDataSerializer::encodeTObject(ByteArray &buffer, const ITObject &obj, int depth) const {
    encode([&](TreeWriter &w, auto at) { return w.writeObject(at, obj, depth); },
           [&](const OutBuffer &out) { buffer.writeBytes(out.data(), out.size()); });
}

void TDataSerializer::encodeTArray(ByteArray &buffer, const ITArray &array, int depth) const {
    encode([&](TreeWriter &w, auto at) { return w.writeArray(at, array, depth); },
           [&](const OutBuffer &out) { buffer.writeBytes(out.data(), out.size()); });
}

// Writes a single cell without a key. writeCell passes depth on unchanged, so for a container cell
// it is the level of that container.
void TDataSerializer::encodeObject(ByteArray &buffer, TDataType typeId, const TValue &data,
                                   int depth) const {
    encode([&](TreeWriter &w, auto at) { return w.writeCell(at, typeId, data, depth); },
           [&](const OutBuffer &out) { buffer.writeBytes(out.data(), out.size()); });
}

// Each call starts a fresh budget with the default limits, so one message does not use up the next
// one's share.
std::shared_ptr<TObject> TDataSerializer::binary2Object(ByteArray &data) const {
    DecodeBudget budget;
    return binary2Object(data, budget);
}

std::shared_ptr<TObject> TDataSerializer::binary2Object(ByteArray &data,
                                                        DecodeBudget &budget) const {
    // The smallest object is 3 bytes, a type byte and a count of 0, so anything shorter cannot
    // hold one.
    if (data.length() <= 2)
        throw DecodeError("Can't decode an Object. Byte data is insufficient. Size: " +
                          std::to_string(data.length()) + " byte(s)");
    // Decoding starts at the first byte wherever the cursor stood. Afterwards the cursor is just
    // behind the object, and bytes that follow it stay unread.
    data.setPosition(0);
    return decodeTObject(data, 0, budget);
}

std::shared_ptr<TObject> TDataSerializer::decodeTObject(ByteArray &buffer, int depth,
                                                        DecodeBudget &budget) const {
    // Declared ahead of the reader so that it outlives it: the temporary TreeReader keeps a plain
    // pointer to the session's arena and is gone at the end of the next statement.
    CellArena::Session session(arenaHint(buffer));
    return TreeReader(buffer, session.arena(), budget).readObject(depth);
}

std::shared_ptr<TArray> TDataSerializer::decodeTArray(ByteArray &buffer, int depth,
                                                      DecodeBudget &budget) const {
    CellArena::Session session(arenaHint(buffer));
    return TreeReader(buffer, session.arena(), budget).readArray(depth);
}

void TDataSerializer::decodeObject(ByteArray &buffer, int depth, TDataWrapper &out,
                                   DecodeBudget &budget) const {
    CellArena::Session session(arenaHint(buffer));
    // out is assigned after the value has been read whole, so a decoding error leaves it as it
    // was.
    TreeReader(buffer, session.arena(), budget).readValue(depth, [&](auto &&...cellArgs) {
        out = TDataWrapper(std::forward<decltype(cellArgs)>(cellArgs)...);
    });
    // The cell is the caller's, not part of a tree of the arena: its text must not stay there.
    const auto *text = std::get_if<CellText>(&out.getObject());
    // Text held outside the arena needs no second cell. The replacement is built from the view
    // before the assignment drops the old cell, so its source still exists at that point.
    if (text && session.arena()->owns(text->data()))
        out = TDataWrapper(out.getTypeId(), CellText(text->view()));
}

} // namespace velmor::client
