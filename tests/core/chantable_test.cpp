// The channel table's creation and slot rule, and the queue buffers.
#include "core/chantable.h"

#include <sys/resource.h>

#include <cstring>

#include "vorn/error.h"

#include <gtest/gtest.h>

#include "core/support/memory_limit.h"

namespace {

// The limit counts only when it is known: an unknown one gives 32 slots, while a known one is used
// as it stands up to 65536 and cut there, so 65537 and RLIM_INFINITY both end at 65536.
TEST(ChanTable, SizeFromOpenFileLimit)
{
    struct Case {
        bool known;
        rlim_t limit;
        int slots;
    } cases[] = {
        {false, 0, 32},
        {true, 20, 20},
        {true, 1024, 1024},
        {true, 65536, 65536},
        {true, 65537, 65536},
        {true, 1048576, 65536},
        {true, RLIM_INFINITY, 65536},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vorn::chanTableSize(c.known, c.limit), c.slots) << c.limit;
}

TEST(ChanTable, InitTakesTheOpenFileLimit)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // Only the soft limit is lowered and the hard one is written back as read, which needs no
    // privilege. The lower limit stays in force for the rest of the process.
    rl.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    ASSERT_EQ(chanInit_(), 0);
    EXPECT_EQ(chanMaxSize, 40);
    EXPECT_EQ(chanIndex, 0);
}

TEST(ChanTable, HandsOutEverySlotThenRefuses)
{
    ASSERT_EQ(vorn::chanInitSlots(4), 0);
    for (int i = 0; i < 4; i++) {
        int slot = vorn::chanTakeSlot();
        ASSERT_EQ(slot, i);
        EXPECT_EQ(channels[slot].handle, -1);
        EXPECT_EQ(channels[slot].state, CH_FREE);
        // Taking a slot does not mark it as used: handle is still -1 afterwards. The opener has to
        // store a descriptor before the next take, or the same slot would be handed out again.
        channels[slot].handle = 100 + i;  // what the opener does with it
    }
    vnerrno = 0;
    EXPECT_EQ(vorn::chanTakeSlot(), -1);
    EXPECT_EQ(vnerrno, VNERR_NO_CHAN);
    // A second refusal shows that a failed take leaves chanIndex alone instead of counting on past
    // the table.
    EXPECT_EQ(vorn::chanTakeSlot(), -1);
    EXPECT_EQ(chanIndex, 4);  // never past the table

    channels[2].handle = -1;  // closed
    EXPECT_EQ(vorn::chanTakeSlot(), 2);
    channels[2].handle = 102;
    EXPECT_EQ(vorn::chanTakeSlot(), -1);
}

TEST(ChanTable, FreedSlotComesBeforeUnusedOnes)
{
    ASSERT_EQ(vorn::chanInitSlots(8), 0);
    for (int i = 0; i < 3; i++)
        channels[vorn::chanTakeSlot()].handle = 10 + i;
    channels[1].handle = -1;
    channels[0].handle = -1;
    // Slot 1 was freed first, yet slot 0 comes back first: the lowest free index wins, not the
    // order of closing. Once 0 and 1 are in use again, the next take opens slot 3 and chanIndex
    // goes from 3 to 4.
    EXPECT_EQ(vorn::chanTakeSlot(), 0);
    channels[0].handle = 20;
    EXPECT_EQ(vorn::chanTakeSlot(), 1);
    channels[1].handle = 21;
    EXPECT_EQ(vorn::chanTakeSlot(), 3);
    EXPECT_EQ(chanIndex, 4);
}

TEST(ChanTable, TakenSlotIsReset)
{
    ASSERT_EQ(vorn::chanInitSlots(2), 0);
    int slot = vorn::chanTakeSlot();
    channels[slot] = chanData{7, CH_TYPE_TCP, CH_CONN, CH_DISC, 11, nullptr, nullptr, 8};
    // Setting handle to -1 is all it takes to free a slot. The old state and error are still in
    // it, so the next take has to clear them.
    channels[slot].handle = -1;
    EXPECT_EQ(vorn::chanTakeSlot(), slot);
    EXPECT_EQ(channels[slot].state, CH_FREE);
    EXPECT_EQ(channels[slot].chanerr, 0);
    EXPECT_EQ(channels[slot].send, nullptr);
    EXPECT_EQ(channels[slot].recv, nullptr);
}

TEST(ChanTable, SecondInitKeepsTable)
{
    ASSERT_EQ(vorn::chanInitSlots(3), 0);
    chanData *table = channels;
    channels[vorn::chanTakeSlot()].handle = 5;
    EXPECT_EQ(chanInit_(), 0);
    // Asking for 50 slots succeeds but changes nothing: the table stays at 3 slots and at the same
    // address, so slot numbers and pointers into it remain valid.
    EXPECT_EQ(vorn::chanInitSlots(50), 0);
    EXPECT_EQ(channels, table);
    EXPECT_EQ(chanMaxSize, 3);
    EXPECT_EQ(chanIndex, 1);
    EXPECT_EQ(channels[0].handle, 5);
}

TEST(ChanTable, RefusesWithoutTable)
{
    // Holds only in a process where no table has been made yet. Since a later init keeps the
    // existing table, this test cannot follow another one that creates it in the same process.
    ASSERT_EQ(channels, nullptr);
    vnerrno = 0;
    EXPECT_EQ(vorn::chanTakeSlot(), -1);
    EXPECT_EQ(vnerrno, VNERR_NO_CHAN);
    EXPECT_FALSE(vorn::chanInRange(0));
    ASSERT_EQ(vorn::chanInitSlots(2), 0);
    // The range is that of the table, not of the slots handed out: 0 and 1 are in range although
    // chanTakeSlot has given out neither.
    EXPECT_TRUE(vorn::chanInRange(0));
    EXPECT_TRUE(vorn::chanInRange(1));
    EXPECT_FALSE(vorn::chanInRange(2));
    EXPECT_FALSE(vorn::chanInRange(-1));
}

TEST(ChanBuffer, NewAllocAndFree)
{
    Buffer *b = newBuf();
    ASSERT_NE(b, nullptr);
    // A lone buffer is linked to itself, which is also how an empty queue head looks.
    EXPECT_EQ(b->forw, b);
    EXPECT_EQ(b->back, b);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->pos, 0);
    EXPECT_EQ(b->len, 0);
    EXPECT_EQ(b->stashed, 0);
    chanFreeBuf_(b);

    Buffer *d = nullptr;
    ASSERT_EQ(chanAllocBuf_(&d, 64), 0);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->data, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(d->data[i], 0);
    // The 64 bytes are capacity, not content: len stays 0 until the caller has filled data and
    // sets it.
    EXPECT_EQ(d->len, 0);
    EXPECT_EQ(d->forw, d);
    chanFreeBuf_(d);
    chanFreeBuf_(nullptr);

    Buffer *none = nullptr;
    vnerrno = 0;
    EXPECT_EQ(chanAllocBuf_(&none, -1), -1);
    EXPECT_EQ(vnerrno, VNERR_MALLOC);
    EXPECT_EQ(none, nullptr);
}

TEST(ChanBuffer, StashedBufferSurvivesFree)
{
    Buffer *b = nullptr;
    ASSERT_EQ(chanAllocBuf_(&b, 8), 0);
    b->stashed = 1;
    // With stashed set this call releases neither the buffer nor its data; chanFreeStashedBuf_
    // does that below.
    chanFreeBuf_(b);
    std::memcpy(b->data, "still ok", 8);  // a use after free fails the sanitizer run
    EXPECT_EQ(chanFreeStashedBuf_(b), 0);
    EXPECT_EQ(chanFreeStashedBuf_(nullptr), -1);
}

TEST(ChanBuffer, QueueKeepsOrder)
{
    Buffer *head = newBuf();
    Buffer *b[3];
    for (Buffer *&x : b) {
        x = newBuf();
        enqueueTail_(x, head);
    }
    EXPECT_EQ(head->forw, b[0]);
    EXPECT_EQ(b[0]->forw, b[1]);
    EXPECT_EQ(b[2]->forw, head);
    EXPECT_EQ(head->back, b[2]);
    EXPECT_EQ(b[0]->back, head);

    dequeue_(b[1]);
    EXPECT_EQ(b[0]->forw, b[2]);
    EXPECT_EQ(b[2]->back, b[0]);
    // A removed buffer is linked to itself again, so it keeps no pointer into the queue it left.
    EXPECT_EQ(b[1]->forw, b[1]);
    dequeue_(b[0]);
    dequeue_(b[2]);
    EXPECT_EQ(head->forw, head);
    EXPECT_EQ(head->back, head);
    for (Buffer *x : b)
        chanFreeBuf_(x);
    chanFreeBuf_(head);
}

TEST(ChanTable, FailsInOrderWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    // The result tells which step failed: 2 for the table, 3 for taking a slot, 4 for the buffers,
    // 0 when all of them refused as expected. A failed init must leave channels null.
    int rc = vorn::test::runWithMemoryExhausted([&] {
        vnerrno = 0;
        if (vorn::chanInitSlots(1000) != -1 || vnerrno != VNERR_MALLOC || channels != nullptr)
            return 2;
        vnerrno = 0;
        if (vorn::chanTakeSlot() != -1 || vnerrno != VNERR_NO_CHAN)
            return 3;
        Buffer *b = nullptr;
        vnerrno = 0;
        if (newBuf() != nullptr || chanAllocBuf_(&b, 100) != -1 || vnerrno != VNERR_MALLOC || b != nullptr)
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
