/*
 * Checks that CellText keeps its bytes and length in full when copied, moved and assigned, and
 * that a copy does not depend on the arena of its source. The tests share TEXTS and pick from it
 * by position, so index 4 must remain a long text and the oversized one must remain last.
 */
#include "net/client/data/CellText.h"

#include <gtest/gtest.h>

#include "net/client/codec/TDataSerializer.h"
#include "net/client/data/CellArena.h"

namespace velmor::client {
namespace {

// Around the inline limit, with a zero byte inside, and long.
const std::string TEXTS[] = {"",
                             "a",
                             std::string(CellText::INLINE_CAPACITY, 'x'),
                             std::string(CellText::INLINE_CAPACITY + 1, 'y'),
                             std::string("zero\0inside a long text", 24),
                             std::string(70000, 'L')};

TEST(CellTextTest, KeepsEveryTextWholeThroughCopiesMovesAndAssignments) {
    for (const std::string &text : TEXTS) {
        CellText original(text);
        CellText copy(original);
        CellText moved(std::move(copy));
        CellText assigned("something else that is long enough");
        // The target already holds a long text, which the assignment has to replace.
        assigned = moved;
        CellText moveAssigned;
        moveAssigned = std::move(moved);
        for (const CellText *t : {&original, &assigned, &moveAssigned}) {
            EXPECT_EQ(t->size(), text.size());
            EXPECT_EQ(t->str(), text);
        }
        // A moved-from text is empty, not merely unspecified.
        EXPECT_TRUE(moved.empty());
        assigned = assigned;
        EXPECT_EQ(assigned.str(), text);
    }
}

TEST(CellTextTest, ACopyOfAnArenaTextOutlivesTheArena) {
    CellText copy;
    {
        CellArena::Session session(0);
        CellText inArena(TEXTS[4], session.arena());
        EXPECT_TRUE(session.arena()->owns(inArena.data()));
        // inArena and then the session end with this block, so the copy needs memory of its own.
        copy = inArena;
        EXPECT_FALSE(session.arena()->owns(copy.data()));
    }
    EXPECT_EQ(copy.str(), TEXTS[4]);
}

TEST(CellTextTest, DecodedTextsCopiedIntoAnotherObjectOutliveTheirTree) {
    auto source = TObject::newInstance();
    // The last text, of 70000 bytes, is left out because its length does not fit the sixteen bits
    // of the encoding.
    for (std::size_t i = 0; i < std::size(TEXTS) - 1; ++i)
        source->putString("t" + std::to_string(i), TEXTS[i]);
    ByteArray bin = source->toBinary();
    auto target = TObject::newInstance();
    {
        auto decoded = TObject::newFromBinaryData(bin);
        for (const auto &[key, cell] : decoded->entries())
            target->put(key, cell);
    }
    for (std::size_t i = 0; i < std::size(TEXTS) - 1; ++i)
        EXPECT_EQ(target->getString("t" + std::to_string(i)), TEXTS[i]);
    EXPECT_EQ(target->toJson(), source->toJson());
}

} // namespace
} // namespace velmor::client
