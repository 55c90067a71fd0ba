// The JSON view of typed objects (object2json, json2object). Reading goes through RapidJSON's SAX
// reader straight into typed objects, so no intermediate document tree is built.
//
// Reading numbers: a number written with a decimal point or an exponent (1.5, 1e5) reads as
// DOUBLE; any other number reads as INT when it fits a signed 32-bit integer, as LONG when it
// fits a signed 64-bit one, and as DOUBLE beyond that.

#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "net/client/base/Errors.h"
#include "net/client/codec/OutBuffer.h"
#include "net/client/codec/TDataSerializer.h"
#include "net/client/data/TArray.h"

namespace velmor::client {
namespace {

[[noreturn]] void tooDeep() {
    throw DecodeError("Can't process Object. Nesting is deeper than " +
                      std::to_string(TDataSerializer::MAX_DEPTH) + " levels");
}

// The writer is our own: it is a few lines, it writes floats in their shortest round-trip form,
// and RapidJSON's writer does arithmetic on a null stack pointer that the sanitizers reject. It
// writes through the encoders' raw cursor (OutBuffer), making room once per value.
class JsonWriter {
public:
    explicit JsonWriter(OutBuffer &out) : _out(out) {}

    void null() { _out.append("null"); }
    void boolean(bool b) { _out.append(b ? std::string_view("true") : std::string_view("false")); }
    template <typename I> void integer(I value) {
        _out.ensure(MAX_NUMBER_TEXT);
        char *at = reinterpret_cast<char *>(_out.cursor());
        auto result = std::to_chars(at, at + MAX_NUMBER_TEXT, value);
        _out.advance(static_cast<std::size_t>(result.ptr - at));
    }
    // Shortest text that reads back to the same number (1.0 -> "1"). JSON has no form for
    // infinity or NaN; they are written as null.
    template <typename F> void floating(F value) {
        if (!std::isfinite(value)) {
            null();
            return;
        }
        _out.ensure(MAX_NUMBER_TEXT);
        char *at = reinterpret_cast<char *>(_out.cursor());
        auto result = std::to_chars(at, at + MAX_NUMBER_TEXT, value);
        _out.advance(static_cast<std::size_t>(result.ptr - at));
    }
    void string(std::string_view text) {
        std::size_t plain = 0;
        while (plain < text.size() && !needsEscape(static_cast<unsigned char>(text[plain])))
            ++plain;
        _out.ensure(text.size() + 2);
        _out.put('"');
        _out.put(text.data(), plain);
        if (plain < text.size())
            escaped(text.substr(plain));
        _out.append('"');
    }
    void raw(char c) { _out.append(static_cast<std::uint8_t>(c)); }

private:
    // Enough for any 64-bit integer and any shortest double ("-2.2250738585072014e-308").
    static constexpr std::size_t MAX_NUMBER_TEXT = 32;

    // Bytes from 0x80 on are looked at too: a text from the wire need not be valid UTF-8, and
    // the JSON view must be.
    static bool needsEscape(unsigned char c) {
        return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }

    // The length of the valid UTF-8 sequence that starts text (its first byte is 0x80 or
    // more), or 0: no overlong forms, no surrogates, nothing beyond U+10FFFF.
    static std::size_t utf8Sequence(std::string_view text) {
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = at(0);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4 || text.size() < length)
            return 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
        if (at(1) < low || at(1) > high)
            return 0;
        for (std::size_t i = 2; i < length; ++i)
            if ((at(i) & 0xC0) != 0x80)
                return 0;
        return length;
    }

    // The rest of a text from its first character that needs escaping. A byte that does not
    // start a valid UTF-8 sequence is written as U+FFFD, the replacement character.
    void escaped(std::string_view text) {
        static const char *HEX = "0123456789abcdef";
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (!needsEscape(c)) {
                _out.append(c);
                continue;
            }
            if (c >= 0x80) {
                std::size_t length = utf8Sequence(text.substr(i));
                if (length == 0) {
                    _out.append("\xEF\xBF\xBD");
                } else {
                    _out.append(text.substr(i, length));
                    i += length - 1;
                }
                continue;
            }
            switch (c) {
            case '"':
                _out.append("\\\"");
                break;
            case '\\':
                _out.append("\\\\");
                break;
            case '\n':
                _out.append("\\n");
                break;
            case '\r':
                _out.append("\\r");
                break;
            case '\t':
                _out.append("\\t");
                break;
            case '\b':
                _out.append("\\b");
                break;
            case '\f':
                _out.append("\\f");
                break;
            default: {
                const char code[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
                _out.append(std::string_view(code, sizeof code));
            }
            }
        }
    }

    OutBuffer &_out;
};

void writeValue(JsonWriter &writer, const TDataWrapper &cell, int depth);

void writeObject(JsonWriter &writer, const ITObject &obj, int depth) {
    if (depth >= TDataSerializer::MAX_DEPTH)
        tooDeep();
    writer.raw('{');
    bool first = true;
    for (const auto &[key, cell] : obj.entries()) {
        if (!first)
            writer.raw(',');
        first = false;
        writer.string(key);
        writer.raw(':');
        writeValue(writer, cell, depth + 1);
    }
    writer.raw('}');
}

void writeArray(JsonWriter &writer, const ITArray &array, int depth) {
    if (depth >= TDataSerializer::MAX_DEPTH)
        tooDeep();
    writer.raw('[');
    bool first = true;
    for (const auto &cell : array.entries()) {
        if (!first)
            writer.raw(',');
        first = false;
        writeValue(writer, cell, depth + 1);
    }
    writer.raw(']');
}

// The bare value of a cell: the JSON view shows what is held.
void writeValue(JsonWriter &writer, const TDataWrapper &cell, int depth) {
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.null();
            } else if constexpr (std::is_same_v<T, bool>) {
                writer.boolean(v);
            } else if constexpr (std::is_integral_v<T>) {
                writer.integer(v);
            } else if constexpr (std::is_floating_point_v<T>) {
                writer.floating(v);
            } else if constexpr (std::is_same_v<T, CellText>) {
                writer.string(v.view());
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                writer.raw('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i)
                        writer.raw(',');
                    writer.integer(v[i]);
                }
                writer.raw(']');
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITArray>>) {
                if (v)
                    writeArray(writer, *v, depth);
                else
                    writer.null();
            } else {
                if (v)
                    writeObject(writer, *v, depth);
                else
                    writer.null();
            }
        },
        cell.getObject());
}

// The cells of the objects and lists being read, one list per nesting level, kept by each thread
// between readings: an object's members are collected here and moved into it once it ends, so
// it is allocated once at its final size instead of growing member by member.
struct PendingCells {
    static constexpr std::size_t MAX_KEPT = 4096; // per level; larger lists are given back

    std::vector<std::vector<std::pair<std::string_view, TDataWrapper>>> members;
    std::vector<std::vector<TDataWrapper>> items;

    void release() {
        for (auto &level : members) {
            level.clear();
            if (level.capacity() > MAX_KEPT)
                decltype(members)::value_type().swap(level);
        }
        for (auto &level : items) {
            level.clear();
            if (level.capacity() > MAX_KEPT)
                decltype(items)::value_type().swap(level);
        }
    }
};
thread_local PendingCells pendingCells;

// Builds TObjectLite / TArrayLite trees straight from the reader's events. Returning false stops
// the reader; the reason is kept in error.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    std::shared_ptr<TObjectLite> root;
    std::string error;

    explicit TreeBuilder(CellArena *arena) : _pending(pendingCells), _arena(arena) {
        _pending.release();
    }
    ~TreeBuilder() { _pending.release(); }
    TreeBuilder(const TreeBuilder &) = delete;
    TreeBuilder &operator=(const TreeBuilder &) = delete;

    bool Null() {
        if (_stack.empty())
            return fail("Can't decode Object. The JSON top level is not an object");
        return fail("Unknown DataType! null");
    }
    bool Bool(bool b) { return value<bool>(TDataType::BOOL, b); }
    bool Int(int i) { return value<std::int32_t>(TDataType::INT, i); }
    bool Uint(unsigned u) {
        if (u <= static_cast<unsigned>(INT32_MAX))
            return value<std::int32_t>(TDataType::INT, static_cast<std::int32_t>(u));
        return value<std::int64_t>(TDataType::LONG, static_cast<std::int64_t>(u));
    }
    bool Int64(std::int64_t i) { return value<std::int64_t>(TDataType::LONG, i); }
    bool Uint64(std::uint64_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return value<std::int64_t>(TDataType::LONG, static_cast<std::int64_t>(u));
        return value<double>(TDataType::DOUBLE, static_cast<double>(u));
    }
    bool Double(double d) { return value<double>(TDataType::DOUBLE, d); }
    bool String(const char *s, rapidjson::SizeType length, bool) {
        return value<CellText>(TDataType::STRING, std::string_view(s, length), _arena);
    }
    bool Key(const char *s, rapidjson::SizeType length, bool) {
        _key = std::string_view(s, length);
        return true;
    }
    bool StartObject() {
        if (_stack.size() >= static_cast<std::size_t>(TDataSerializer::MAX_DEPTH))
            return fail("Can't process Object. Nesting is deeper than " +
                        std::to_string(TDataSerializer::MAX_DEPTH) + " levels");
        auto obj = TObject::newIn<TObjectLite>(_arena);
        TObjectLite *raw = obj.get();
        if (_stack.empty()) {
            root = std::move(obj);
        } else if (!value<std::shared_ptr<ITObject>>(TDataType::TOBJECT, std::move(obj))) {
            return false;
        }
        if (_pending.members.size() <= _stack.size())
            _pending.members.resize(_stack.size() + 1);
        _stack.push_back({raw, nullptr});
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        auto &members = _pending.members[_stack.size() - 1];
        TObjectLite *obj = _stack.back().obj;
        obj->reserve(members.size());
        for (auto &[key, cell] : members)
            obj->emplace(key, std::move(cell));
        members.clear();
        _stack.pop_back();
        return true;
    }
    bool StartArray() {
        if (_stack.empty())
            return fail("Can't decode Object. The JSON top level is not an object");
        if (_stack.size() >= static_cast<std::size_t>(TDataSerializer::MAX_DEPTH))
            return fail("Can't process Object. Nesting is deeper than " +
                        std::to_string(TDataSerializer::MAX_DEPTH) + " levels");
        auto array = TArray::newIn<TArrayLite>(_arena);
        TArrayLite *raw = array.get();
        if (!value<std::shared_ptr<ITArray>>(TDataType::TARRAY, std::move(array)))
            return false;
        if (_pending.items.size() <= _stack.size())
            _pending.items.resize(_stack.size() + 1);
        _stack.push_back({nullptr, raw});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        auto &items = _pending.items[_stack.size() - 1];
        TArrayLite *array = _stack.back().array;
        array->reserve(items.size());
        for (auto &cell : items)
            array->emplace(std::move(cell));
        items.clear();
        _stack.pop_back();
        return true;
    }

private:
    // The containers being filled; their parents (or root) keep them alive.
    struct Level {
        TObjectLite *obj;
        TArrayLite *array;
    };

    bool fail(std::string reason) {
        error = std::move(reason);
        return false;
    }
    template <typename T, typename... Args> bool value(TDataType type, Args &&...args) {
        if (_stack.empty())
            return fail("Can't decode Object. The JSON top level is not an object");
        std::size_t level = _stack.size() - 1;
        if (_stack.back().obj)
            _pending.members[level].emplace_back(
                std::piecewise_construct, std::forward_as_tuple(_key),
                std::forward_as_tuple(type, std::in_place_type<T>, std::forward<Args>(args)...));
        else
            _pending.items[level].emplace_back(type, std::in_place_type<T>,
                                               std::forward<Args>(args)...);
        return true;
    }

    PendingCells &_pending;
    CellArena *_arena;
    std::vector<Level> _stack;
    // The last key read: a view into the text being parsed in place, which outlives the parse.
    std::string_view _key;
};

} // namespace

std::string TDataSerializer::object2json(const ITObject &obj) const {
    OutBuffer out;
    JsonWriter writer(out);
    writeObject(writer, obj, 0);
    return std::string(out.text());
}

std::shared_ptr<TObject> TDataSerializer::json2object(const std::string &jsonStr) const {
    if (jsonStr.size() <= 1)
        throw DecodeError("Can't decode Object. JSON String is too short. Len: " +
                          std::to_string(jsonStr.size()));
    // In-situ parsing needs no parser stack (the builder's depth limit bounds the recursion);
    // the copy is ours to overwrite and ends in the terminator the parser stops at.
    std::string text = jsonStr;
    // About as many bytes per JSON character as per byte of the binary form.
    CellArena::Session session(jsonStr.size() * 8);
    TreeBuilder builder(session.arena());
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(text.data());
    rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseInsituFlag>(stream, builder);
    if (!builder.error.empty())
        throw DecodeError(builder.error);
    if (ok && stream.Tell() != jsonStr.size())
        ok.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    if (!ok)
        throw DecodeError(std::string("Can't decode Object. Invalid JSON: ") +
                          rapidjson::GetParseError_En(ok.Code()) + " (offset " +
                          std::to_string(ok.Offset()) + ")");
    if (!builder.root)
        throw DecodeError("Can't decode Object. The JSON top level is not an object");
    return builder.root;
}

} // namespace velmor::client
