/*
 * Checks that memory from a CellArena stays valid while some part built in it is held, and that
 * decoded objects remain usable and changeable. The tree tests decode a small tree, keep a part of
 * it, drop the root and then work with the part. The last two tests open a Session themselves and
 * ask owns() which memory belongs to the arena. Once the session has ended, containers that grow
 * move to the heap.
 */
#include "net/client/data/CellArena.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "net/client/codec/TDataSerializer.h"
#include "net/client/data/CellAllocator.h"
#include "net/client/data/TArray.h"

namespace velmor::client {
namespace {

// {"p": {"rooms": [{"id": 0, "name": "room number 0 of the lobby"}, ...]}}, encoded.
ByteArray lobby(int rooms) {
    auto list = TArray::newInstance();
    for (int i = 0; i < rooms; ++i) {
        auto room = TObject::newInstance();
        room->putInt("id", i);
        room->putString("name", "room number " + std::to_string(i) + " of the lobby");
        list->add({TDataType::TOBJECT, std::shared_ptr<ITObject>(room)});
    }
    auto p = TObject::newInstance();
    p->put("rooms", {TDataType::TARRAY, std::shared_ptr<ITArray>(list)});
    auto root = TObject::newInstance();
    root->putTObject("p", p);
    return root->toBinary();
}

std::shared_ptr<ITArray> roomsOf(const std::shared_ptr<TObject> &root) {
    return std::get<std::shared_ptr<ITArray>>(root->getTObject("p")->get("rooms").getObject());
}

std::shared_ptr<ITObject> room(const ITArray &rooms, int i) {
    return std::get<std::shared_ptr<ITObject>>(rooms.get(i).getObject());
}

TEST(CellArenaTest, AChildKeptAfterItsTreeIsGoneStaysWhole) {
    ByteArray bin = lobby(40);
    auto root = TObject::newFromBinaryData(bin);
    // The temporary array handle is gone at the end of this statement, so after the reset below
    // third is the only handle the test still has into the tree.
    auto third = room(*roomsOf(root), 3);
    root.reset();
    EXPECT_EQ(third->getInt("id"), 3);
    EXPECT_EQ(third->getString("name"), "room number 3 of the lobby");
}

TEST(CellArenaTest, AJsonChildKeptAfterItsTreeIsGoneStaysWhole) {
    auto root = TObject::newFromJson(R"({"a":{"b":[1,2,{"c":"a text longer than fifteen"}]}})");
    auto b = std::get<std::shared_ptr<ITArray>>(root->getTObject("a")->get("b").getObject());
    root.reset();
    // The nested object is fetched after the root is gone, so the array must have kept its own
    // elements alive.
    auto c = std::get<std::shared_ptr<ITObject>>(b->get(2).getObject());
    EXPECT_EQ(c->getString("c"), "a text longer than fifteen");
    EXPECT_EQ(b->size(), 3);
}

TEST(CellArenaTest, DecodedObjectsKeepChangingAfterTheirTreeIsGone) {
    ByteArray bin = lobby(5);
    auto root = TObject::newFromBinaryData(bin);
    auto first = room(*roomsOf(root), 0);
    root.reset();
    // Past the point where the object keeps a key index, and every key put again once.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i)
            first->putInt("k" + std::to_string(i), i * 10 + round);
    first->putTObject("self", TObject::newFromJson(R"({"x":1})"));
    // id and name from the decode, 100 new keys and self make 103. The second round overwrote and
    // added nothing, leaving 99 * 10 + 1 = 991 in k99.
    EXPECT_EQ(first->size(), 103);
    EXPECT_EQ(first->getInt("k99"), 991);
    EXPECT_EQ(first->getInt("id"), 0);

    ByteArray again = first->toBinary();
    auto back = TObject::newFromBinaryData(again);
    EXPECT_EQ(back->getKeys(), first->getKeys());
    EXPECT_EQ(back->getTObject("self")->getInt("x"), 1);
}

TEST(CellArenaTest, ARepeatedKeyReplacesANestedObjectWhileDecoding) {
    // {"a": {"x": 1}, "a": 7}: the nested object is dropped before the tree is complete.
    ByteArray bin(std::vector<std::uint8_t>{0x0B, 0x00, 0x02, 0x00, 0x01, 'a',  0x0B, 0x00, 0x01,
                                            0x00, 0x01, 'x',  0x04, 0x00, 0x00, 0x00, 0x01, 0x00,
                                            0x01, 'a',  0x04, 0x00, 0x00, 0x00, 0x07});
    auto obj = TObject::newFromBinaryData(bin);
    EXPECT_EQ(obj->size(), 1);
    EXPECT_EQ(obj->getInt("a"), 7);
}

TEST(CellArenaTest, ATreeCutShortFreesWhatWasBuiltAndNamesTheEnd) {
    ByteArray whole = lobby(10);
    // The framing takes 19 bytes and each room 47, so 200 bytes end inside the name of the fourth
    // room, when three whole rooms have already been read.
    std::vector<std::uint8_t> cut(whole.bytes().begin(), whole.bytes().begin() + 200);
    ByteArray bin(cut);
    EXPECT_THROW(TObject::newFromBinaryData(bin), std::exception);
    EXPECT_LE(bin.position(), 200);
}

TEST(CellArenaTest, PartsOfOneTreeDropOnDifferentThreads) {
    constexpr int ROOMS = 400;
    constexpr int THREADS = 4;
    ByteArray bin = lobby(ROOMS);
    for (int round = 0; round < 20; ++round) {
        auto root = TObject::newFromBinaryData(bin);
        auto rooms = roomsOf(root);
        std::vector<std::vector<std::shared_ptr<ITObject>>> parts(THREADS);
        for (int i = 0; i < ROOMS; ++i)
            parts[i % THREADS].push_back(room(*rooms, i));
        // From here on the test reaches the tree through parts alone, so the last release happens
        // on one of the threads.
        root.reset();
        rooms.reset();
        std::vector<int> sums(THREADS, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                // Each thread touches only its own slots of parts and sums, so the sharing under
                // test is that of the memory behind the rooms.
                for (auto &r : parts[t]) {
                    sums[t] += r->getInt("id");
                    r.reset();
                }
            });
        for (auto &th : threads)
            th.join();
        int total = 0;
        for (int s : sums)
            total += s;
        // Each id from 0 to 399 must be added once: 400 * 399 / 2 = 79800.
        EXPECT_EQ(total, ROOMS * (ROOMS - 1) / 2);
    }
}

TEST(CellArenaTest, GrowsPastItsFirstBlockAndKnowsItsOwnMemory) {
    CellArena::Session session(0);
    CellArena *arena = session.arena();
    std::vector<std::byte *> blocks;
    // Beyond the first block, beyond the largest block, and small ones after both.
    for (std::size_t bytes :
         {std::size_t{100}, CellArena::MIN_BLOCK * 3, CellArena::MAX_BLOCK * 2, std::size_t{8}}) {
        auto *p = static_cast<std::byte *>(arena->allocate(bytes, 16));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        p[0] = std::byte{1};
        p[bytes - 1] = std::byte{2};
        EXPECT_TRUE(arena->owns(p));
        EXPECT_TRUE(arena->owns(p + bytes - 1));
        blocks.push_back(p);
    }
    std::vector<int> heap(4);
    EXPECT_FALSE(arena->owns(heap.data()));
}

TEST(CellArenaTest, CellArraysMoveToTheHeapOnceTheArenaIsSealed) {
    using Cells = std::vector<int, CellAllocator<int>>;
    std::shared_ptr<Cells> cells;
    CellArena *arena = nullptr;
    {
        CellArena::Session session(0);
        arena = session.arena();
        // A node of the arena keeps it alive past the session, as a decoded object would.
        cells = std::allocate_shared<Cells>(NodeAllocator<Cells>(arena), CellAllocator<int>(arena));
        // Reserved while the session is open, so this array of four still comes from the arena.
        cells->reserve(4);
        EXPECT_TRUE(arena->owns(cells->data()));
    }
    // Growing past four elements forces a new array, and with the session over it must come from
    // the heap.
    for (int i = 0; i < 1000; ++i)
        cells->push_back(i);
    // arena is a plain pointer, valid here because the node of cells still holds the arena; it
    // must not be used after the reset below.
    EXPECT_FALSE(arena->owns(cells->data()));
    EXPECT_EQ((*cells)[999], 999);
    cells.reset(); // the last node: frees the arena
}

} // namespace
} // namespace velmor::client
