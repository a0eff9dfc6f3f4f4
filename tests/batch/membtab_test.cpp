// Member tables of names and of numbers.
#include <gtest/gtest.h>

#include "core/htab.h"
#include "vorn/batchutil.h"

namespace {

// A member table released at the end of the test.
struct MemberTable {
    hTab tab{};
    MemberTable() { initTab(&tab); }
    ~MemberTable() { h_freeTab_(&tab, nullptr); }
};

TEST(MemberTable, NamesAddedOnceCheckedAndRemoved)
{
    MemberTable m;
    EXPECT_EQ(m.tab.size, 16385);

    hEnt *first = addMembStr(&m.tab, "alice");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->keyname, "alice");
    EXPECT_EQ(first->hData, nullptr);
    // A duplicate yields null, not the entry already there, so a caller can tell a new name from a
    // known one. The count stays at 2 after "bob".
    EXPECT_EQ(addMembStr(&m.tab, "alice"), nullptr);
    ASSERT_NE(addMembStr(&m.tab, "bob"), nullptr);
    EXPECT_EQ(m.tab.numEnts, 2);

    EXPECT_EQ(chekMembStr(&m.tab, "alice"), first);
    EXPECT_EQ(chekMembStr(&m.tab, "Alice"), nullptr);

    EXPECT_EQ(remvMembStr(&m.tab, "alice"), 1);
    EXPECT_EQ(remvMembStr(&m.tab, "alice"), 0);
    EXPECT_EQ(chekMembStr(&m.tab, "alice"), nullptr);
    EXPECT_NE(chekMembStr(&m.tab, "bob"), nullptr);
    // A removed name can come back.
    EXPECT_NE(addMembStr(&m.tab, "alice"), nullptr);
}

TEST(MemberTable, NumbersKeyedByDecimalText)
{
    MemberTable m;
    struct Case {
        VN_LONG_INT number;
        const char *key;
    };
    // The values go beyond 32 bits and down to the smallest 64-bit number, written as a
    // subtraction because 9223372036854775808 does not fit the signed type.
    for (const Case &c : {Case{1234, "1234"}, Case{-1, "-1"}, Case{0, "0"},
                          Case{21474836481234LL, "21474836481234"},
                          Case{-9223372036854775807LL - 1, "-9223372036854775808"}}) {
        hEnt *ent = addMemb(&m.tab, c.number);
        ASSERT_NE(ent, nullptr) << c.key;
        EXPECT_STREQ(ent->keyname, c.key);
        EXPECT_EQ(addMemb(&m.tab, c.number), nullptr) << c.key;
        EXPECT_EQ(chekMemb(&m.tab, c.number), ent) << c.key;
        // Number and text reach the same entry, so a name made of digits shares its key with that
        // number.
        EXPECT_EQ(chekMembStr(&m.tab, c.key), ent) << c.key;
    }
    EXPECT_EQ(remvMemb(&m.tab, 1234), 1);
    EXPECT_EQ(chekMemb(&m.tab, 1234), nullptr);
    EXPECT_EQ(remvMemb(&m.tab, 1234), 0);
    // Five numbers went in and one came out; the failed second removal must not lower the count
    // again.
    EXPECT_EQ(m.tab.numEnts, 4);
}

TEST(MemberTable, NullArguments)
{
    MemberTable m;
    // Must return quietly, as there is no result to check.
    initTab(nullptr);
    EXPECT_EQ(addMembStr(nullptr, "a"), nullptr);
    EXPECT_EQ(addMembStr(&m.tab, nullptr), nullptr);
    EXPECT_EQ(chekMembStr(&m.tab, nullptr), nullptr);
    EXPECT_EQ(chekMembStr(nullptr, "a"), nullptr);
    EXPECT_EQ(remvMembStr(&m.tab, nullptr), 0);
    EXPECT_EQ(remvMembStr(nullptr, "a"), 0);
    // None of the refused calls may have left an entry behind.
    EXPECT_EQ(m.tab.numEnts, 0);
}

}  // namespace
