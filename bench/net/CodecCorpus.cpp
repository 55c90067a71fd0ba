/*
 * Builds four fixed game messages as TObject trees and converts such trees into equal nlohmann and
 * msgpack values, so that different codecs can be given the same content. codecCorpus() passes
 * each builder's result through packet() to wrap it as it travels. Both conversions are mutually
 * recursive: the object function walks the entries, the cell function converts one value and calls
 * back for a nested object. No value comes from a clock or a random source, so each call yields
 * the same content. The msgpack tree keeps its arrays and maps in the caller's zone, which must
 * outlive it.
 */
#include "CodecCorpus.h"

#include "net/client/data/TArray.h"

namespace velmor::bench {
namespace {

using namespace client;

// The parameter is the interface pointer, so the cell holds the shared_ptr<ITObject> alternative
// that the converters below test for. They choose by the held type and never look at the TDataType
// tag, so tag and value have to be kept in step here.
TDataWrapper objCell(std::shared_ptr<ITObject> obj) {
    return {TDataType::TOBJECT, std::move(obj)};
}
TDataWrapper arrCell(std::shared_ptr<ITArray> arr) {
    return {TDataType::TARRAY, std::move(arr)};
}
TDataWrapper intCell(int v) {
    return {TDataType::INT, std::int32_t{v}};
}
TDataWrapper strCell(std::string v) {
    return {TDataType::STRING, std::move(v)};
}

std::shared_ptr<TObject> lobby() {
    auto rooms = TArray::newInstance();
    for (int i = 0; i < 50; ++i) {
        auto room = TObject::newInstance();
        room->putInt("id", 100000 + i);
        room->putString("name", "Room of player " + std::to_string(i));
        room->putInt("players", i % 4);
        room->putInt("max", 4);
        // True for i = 0, 7, 14 up to 49, so 8 of the 50 rooms are locked.
        room->put("locked", boolCell(i % 7 == 0));
        room->putByte("game", static_cast<std::uint8_t>(i % 3));
        // The LL makes the product 64 bits wide, to suit a long cell; the stakes run from 1000 to
        // 50000.
        room->put("stake", longCell(1000LL * (i + 1)));
        room->putString("host", "host" + std::to_string(i * 37));
        rooms->add(objCell(room));
    }
    auto p = TObject::newInstance();
    p->putInt("page", 1);
    // Must equal the loop count above, or the message contradicts its own list.
    p->putInt("total", 50);
    p->put("rooms", arrCell(rooms));
    return p;
}

std::shared_ptr<TObject> table() {
    auto p = TObject::newInstance();
    p->putInt("tableId", 4711);
    p->putInt("round", 12);
    p->putInt("turn", 2);
    auto players = TArray::newInstance();
    for (int i = 0; i < 4; ++i) {
        auto player = TObject::newInstance();
        player->putInt("seat", i);
        player->put("uid", longCell(880000000LL + i));
        player->putString("nick", "Player" + std::to_string(i));
        player->putInt("score", 1200 - 50 * i);
        player->put("ready", boolCell(true));
        auto hand = TArray::newInstance();
        // Each seat gets its own run of 13 card numbers: seat 0 holds 0 to 12, seat 3 holds 39 to
        // 51. The four hands thus cover 0 to 51 without a repeat.
        for (int c = 0; c < 13; ++c)
            hand->add({TDataType::BYTE, static_cast<std::uint8_t>(i * 13 + c)});
        player->put("hand", arrCell(hand));
        players->add(objCell(player));
    }
    p->put("players", arrCell(players));
    auto deck = TArray::newInstance();
    for (int c = 0; c < 52; ++c) {
        auto card = TObject::newInstance();
        // Splits the card number into two small bytes: c = 51 gives s = 3 and r = 12.
        card->putByte("s", static_cast<std::uint8_t>(c / 13));
        card->putByte("r", static_cast<std::uint8_t>(c % 13));
        deck->add(objCell(card));
    }
    p->put("deck", arrCell(deck));
    return p;
}

// One flat object with many value types side by side. The corpus name login20 counts its keys, so
// adding or removing one means renaming it.
std::shared_ptr<TObject> login() {
    auto p = TObject::newInstance();
    p->putInt("uid", 12345678);
    p->putString("nick", "LuckyDragon");
    p->putString("token", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    p->putInt("gold", 250000);
    p->putInt("diamond", 320);
    p->putInt("level", 17);
    p->putInt("vip", 3);
    p->putString("avatar", "http://img.example/avatar/12345678.png");
    p->put("sex", {TDataType::BYTE, std::uint8_t{1}});
    p->putString("ip", "203.0.113.7");
    // Too large for 32 bits, hence a long cell; serverTime below still fits an int.
    p->put("lastLogin", longCell(1766400000000LL));
    p->putInt("roomId", 0);
    p->put("newbie", boolCell(false));
    p->putString("city", "Hangzhou");
    p->putInt("wins", 812);
    p->putInt("losses", 790);
    p->put("ratio", doubleCell(0.5068));
    p->putString("sign", "Play fair, play fast");
    p->putInt("serverTime", 1766401234);
    p->putString("version", "1.4.2");
    return p;
}

std::shared_ptr<TObject> chat() {
    auto lines = TArray::newInstance();
    for (int i = 0; i < 30; ++i) {
        auto line = TObject::newInstance();
        line->putInt("from", 1000 + i % 4);
        line->put("at", longCell(1766400000LL + i * 13));
        // Each text is 32 or 33 characters long, 980 in all for the 30 lines; the keys and numbers
        // bring the message to about 2 KB.
        line->putString("text", "Message " + std::to_string(i) + ": nice hand, good game!");
        lines->add(objCell(line));
    }
    auto p = TObject::newInstance();
    p->putInt("channel", 3);
    p->put("lines", arrCell(lines));
    return p;
}

// Every message travels as the packet payload {"a": 1, "p": {...}}.
std::shared_ptr<TObject> packet(std::shared_ptr<TObject> parameters) {
    auto p = TObject::newInstance();
    p->putString("$c", "bench");
    p->putInt("$gi", 42);
    // The message ends up two levels down, under "p" and then "$p", so even the flat login answer
    // makes a codec handle nested objects.
    p->putTObject("$p", std::move(parameters));
    auto payload = TObject::newInstance();
    payload->putByte("a", 1);
    payload->putTObject("p", p);
    return payload;
}

nlohmann::json cellToNlohmann(const TDataWrapper &cell) {
    // std::visit needs one return type from every branch, hence the explicit json on the lambda. A
    // type without a branch of its own falls to the last one and must convert to json by itself.
    return std::visit(
        [](const auto &v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITObject>>) {
                // The pointer is dereferenced unchecked, here and for arrays, so a cell of either
                // kind must not hold null.
                return toNlohmann(*v);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITArray>>) {
                // Starting from array() keeps an empty array as [], where a default json would
                // stay null.
                nlohmann::json out = nlohmann::json::array();
                for (const auto &c : v->entries())
                    out.push_back(cellToNlohmann(c));
                return out;
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                // Without binary() the bytes would become a json array of numbers.
                return nlohmann::json::binary(v);
            } else if constexpr (std::is_same_v<T, CellText>) {
                return v.str();
            } else {
                return v;
            }
        },
        cell.getObject());
}

// Has the same branches as cellToNlohmann; a change to one belongs in the other too, or the two
// trees stop matching.
msgpack::object cellToMsgpack(const TDataWrapper &cell, msgpack::zone &zone) {
    return std::visit(
        [&](const auto &v) -> msgpack::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return msgpack::object();
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITObject>>) {
                return toMsgpack(*v, zone);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<ITArray>>) {
                msgpack::object out;
                out.type = msgpack::type::ARRAY;
                out.via.array.size = static_cast<std::uint32_t>(v->size());
                // The zone owns this block, so nothing here frees it. It comes uninitialised, and
                // the loop fills exactly the number of slots announced in size.
                out.via.array.ptr = static_cast<msgpack::object *>(
                    zone.allocate_align(sizeof(msgpack::object) * v->size()));
                for (int i = 0; i < v->size(); ++i)
                    out.via.array.ptr[i] = cellToMsgpack(v->get(i), zone);
                return out;
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                // raw_ref makes this a msgpack bin value rather than a str, the counterpart of
                // json::binary; the zone overload copies the bytes.
                return msgpack::object(
                    msgpack::type::raw_ref(reinterpret_cast<const char *>(v.data()),
                                           static_cast<std::uint32_t>(v.size())),
                    zone);
            } else if constexpr (std::is_same_v<T, CellText>) {
                return msgpack::object(v.str(), zone);
            } else {
                return msgpack::object(v, zone);
            }
        },
        cell.getObject());
}

} // namespace

std::vector<CorpusMessage> codecCorpus() {
    return {{"lobby50", packet(lobby())},
            {"table4x52", packet(table())},
            {"login20", packet(login())},
            {"chat2k", packet(chat())}};
}

nlohmann::json toNlohmann(const ITObject &obj) {
    // An object from the start, so that a tree without entries gives {} and not null. nlohmann's
    // default object sorts its keys, so their order can differ from that of entries().
    nlohmann::json out = nlohmann::json::object();
    for (const auto &[key, cell] : obj.entries())
        out[key] = cellToNlohmann(cell);
    return out;
}

msgpack::object toMsgpack(const ITObject &obj, msgpack::zone &zone) {
    msgpack::object out;
    out.type = msgpack::type::MAP;
    const auto &entries = obj.entries();
    out.via.map.size = static_cast<std::uint32_t>(entries.size());
    out.via.map.ptr = static_cast<msgpack::object_kv *>(
        zone.allocate_align(sizeof(msgpack::object_kv) * entries.size()));
    // Keeps the order of entries(), unlike the json twin. Keys are built with the zone as well, so
    // they do not point into obj.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.via.map.ptr[i].key = msgpack::object(entries[i].first, zone);
        out.via.map.ptr[i].val = cellToMsgpack(entries[i].second, zone);
    }
    return out;
}

} // namespace velmor::bench
