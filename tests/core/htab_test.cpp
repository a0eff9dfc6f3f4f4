// The growing string dictionary: bucket counts, the key-to-bucket rule,
// growth, walk order and the freeing paths.
#include "core/htab.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/counting_free.h"
#include "core/support/memory_limit.h"

namespace {

// A table that is freed at the end of the test, data included.
struct Table {
    hTab tab{};
    // A constructor returns no value, so the fatal ASSERT macros cannot be used in it. A failed
    // init is noted and the test goes on.
    explicit Table(int hint) { EXPECT_EQ(h_initTab_(&tab, hint), 0); }
    ~Table() { h_delTab_(&tab); }
};

// Gives the keys in walk order, copied into strings, so the list stays valid after the table grows
// or its entries are freed.
std::vector<std::string> walk(hTab *tab)
{
    std::vector<std::string> keys;
    sTab cursor;
    // h_nextEnt_ is given only the cursor, so h_firstEnt_ must have filled it first.
    for (hEnt *e = h_firstEnt_(tab, &cursor); e != nullptr; e = h_nextEnt_(&cursor))
        keys.push_back(e->keyname);
    return keys;
}

// The key-to-bucket rule taken literally, one remainder per byte.
unsigned literalBucket(const std::string &key, unsigned size)
{
    uint32_t v = 0;
    // The cast through signed char makes bytes from 0x80 up negative on every platform, whatever
    // the sign of plain char. Widened to 32 bits they wrap, so 0x80 adds 2^32 - 128. After each
    // step v is below size.
    for (char c : key)
        v = (v * 128u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)))) % size;
    return v;
}

TEST(HTab, BucketCountFromHint)
{
    // A positive hint gives the smallest power of two, from 2 up, that is not below it, plus one:
    // 16 gives 17, while 17 goes on to 33. Zero and negative hints give the default of 17.
    struct Case {
        int hint;
        int size;
    } cases[] = {{0, 17}, {-5, 17}, {1, 3}, {2, 3}, {3, 5}, {11, 17}, {16, 17},
                 {17, 33}, {32, 33}, {10007, 16385}, {10891, 16385}};
    for (const Case &c : cases) {
        Table t(c.hint);
        EXPECT_EQ(t.tab.size, c.size) << "hint " << c.hint;
        EXPECT_EQ(t.tab.numEnts, 0);
        EXPECT_EQ(h_getEnt_(&t.tab, "x"), nullptr);
    }
}

TEST(HTab, BucketCountCappedForHugeHints)
{
    // Doubling past 2^30 would overflow an int.
    EXPECT_EQ(vorn::hTabSizeFor(1 << 30), (1 << 30) + 1);
    EXPECT_EQ(vorn::hTabSizeFor((1 << 30) + 5), (1 << 30) + 1);
    EXPECT_EQ(vorn::hTabSizeFor(INT32_MAX), (1 << 30) + 1);
    // Twice the largest count is 2^31 + 2, which does not fit an int, so the product is made in 64
    // bits. The result is still the cap.
    EXPECT_EQ(vorn::hTabSizeFor(2LL * ((1 << 30) + 1)), (1 << 30) + 1);
}

TEST(HTab, KeyBucketGoldens)
{
    // Fixed results, worked out apart from any code. In the fifth-last kind of case, bytes above
    // 0x7f count as negative: the last two bytes of "caf\xc3\xa9" add -61 and -87, taking the
    // remainder from 44 to 46 and then to 16.
    struct Case {
        const char *key;
        unsigned size;
        unsigned bucket;
    } cases[] = {
        {"", 17, 0},
        {"ab", 17, 2},                   // 97 % 17 = 12; (12*128 + 98) % 17 = 2
        {"\xff", 17, 0},                 // -1 wraps to 2^32 - 1, a multiple of 17
        {"\x80", 17, 9},                 // 2^32 - 128
        {"abcdefghijk", 17, 14},
        {"host-0042.example.org", 65, 38},
        {"caf\xc3\xa9", 65, 16},
        {"ab", 33554433, 12514},         // 2^25 + 1 buckets: v * 128 can wrap
        {"\xff", 33554433, 33554304},
        {"anything", 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vorn::hTabBucket(c.key, c.size), c.bucket) << c.key << " in " << c.size;
}

TEST(HTab, KeyBucketMatchesPerByteRemainder)
{
    // The deferred remainder must agree with the rule for every length,
    // byte range and bucket count, including those where v * 128 wraps.
    std::mt19937 rng(7);
    // The counts have the table's own form, a power of two plus one. With 2^24 + 1 buckets v * 128
    // is at most 2^31 and fits 32 bits; with 2^25 + 1 it can reach 2^32 and wrap.
    const unsigned sizes[] = {3, 5, 17, 65, 1025, 16385, (1u << 24) + 1, (1u << 25) + 1,
                              (1u << 30) + 1};
    for (int i = 0; i < 4000; i++) {
        std::string key(rng() % 40, ' ');
        bool high = i % 3 == 0;
        // Bytes start at 1 because hTabBucket takes a C string: a zero byte would end the key
        // there, while literalBucket would go on to its full length.
        for (char &c : key)
            c = static_cast<char>(high ? 1 + rng() % 255 : 1 + rng() % 127);
        for (unsigned size : sizes)
            ASSERT_EQ(vorn::hTabBucket(key.c_str(), size), literalBucket(key, size))
                << "size " << size << " length " << key.size();
    }
}

TEST(HTab, AddAndLookup)
{
    Table t(0);
    // Neither 0 nor 1, so the check below shows that the call wrote it.
    int isNew = -1;
    hEnt *e = h_addEnt_(&t.tab, "alpha", &isNew);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(e->hData, nullptr);
    EXPECT_STREQ(e->keyname, "alpha");
    e->hData = strdup("one");

    // A second add must hand back the same entry and leave its data alone. The caller tells the
    // two cases apart by isNew, which may also be null, as in the next add.
    EXPECT_EQ(h_addEnt_(&t.tab, "alpha", &isNew), e);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(h_addEnt_(&t.tab, "beta", nullptr)->hData, nullptr);
    EXPECT_EQ(h_getEnt_(&t.tab, "alpha"), e);
    // A key must match in full: neither a prefix of "alpha" nor a longer key that starts with it
    // may be found.
    EXPECT_EQ(h_getEnt_(&t.tab, "alph"), nullptr);
    EXPECT_EQ(h_getEnt_(&t.tab, "alphaa"), nullptr);
    EXPECT_EQ(t.tab.numEnts, 2);
    EXPECT_EQ(h_TabEmpty_(&t.tab), 0);

    h_delEnt_(&t.tab, e);  // frees "one" too: a leak would fail the sanitizer run
    EXPECT_EQ(h_getEnt_(&t.tab, "alpha"), nullptr);
    EXPECT_EQ(t.tab.numEnts, 1);
    // Both removal calls ignore a null entry and leave the count as it was.
    h_delEnt_(&t.tab, nullptr);
    h_rmEnt_(&t.tab, nullptr);
    EXPECT_EQ(t.tab.numEnts, 1);
}

TEST(HTab, GrowsAtOneAndAHalfEntriesPerBucket)
{
    Table t(0);
    std::vector<std::string> keys;
    for (int i = 0; i < 26; i++) {
        keys.push_back("key" + std::to_string(i));
        h_addEnt_(&t.tab, keys.back().c_str(), nullptr);
    }
    EXPECT_EQ(t.tab.size, 17);
    int isNew = -1;
    h_addEnt_(&t.tab, "key0", &isNew);  // an existing key never grows the table
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(t.tab.size, 17);

    // The test for growth looks at the count before the new key goes in. With 65 buckets the limit
    // is 97.5, so the 98th key finds 97 entries and stays, and the 99th finds 98 and grows the
    // table. The new count is the one for a hint of twice the old: 2 * 65 = 130 gives 257.
    struct Step {
        int entries;  // entries after which the size is checked
        int size;
    } steps[] = {{27, 65}, {98, 65}, {99, 257}, {386, 257}, {387, 1025}};
    for (const Step &s : steps) {
        while (static_cast<int>(keys.size()) < s.entries) {
            keys.push_back("key" + std::to_string(keys.size()));
            h_addEnt_(&t.tab, keys.back().c_str(), &isNew);
            ASSERT_EQ(isNew, 1);
        }
        EXPECT_EQ(t.tab.size, s.size) << "after " << s.entries << " entries";
        EXPECT_EQ(t.tab.numEnts, s.entries);
    }
    for (const std::string &k : keys) {
        hEnt *e = h_getEnt_(&t.tab, k.c_str());
        ASSERT_NE(e, nullptr) << k;
        // Rebuilt into the bucket of the new count, not left behind.
        hLinks *head = &t.tab.slotPtr[vorn::hTabBucket(k.c_str(), t.tab.size)];
        bool linked = false;
        // A bucket is a ring that starts and ends at its head, so the walk stops on coming back to
        // the head, not at null.
        for (hLinks *p = head->fwPtr; p != head; p = p->fwPtr)
            linked = linked || p == &e->links;
        EXPECT_TRUE(linked) << k;
    }
    EXPECT_EQ(walk(&t.tab).size(), keys.size());
}

TEST(HTab, WalkOrderBucketsAscendingNewestFirst)
{
    // "a" is 97 and "r" is 114, both 12 modulo 17. "r" was added later, so it comes first within
    // their bucket.
    Table t(0);
    // Buckets of 17: "\x01" 1, "a" 12, "r" 12, "b" 13.
    for (const char *k : {"b", "a", "\x01", "r"})
        h_addEnt_(&t.tab, k, nullptr);
    EXPECT_EQ(walk(&t.tab), (std::vector<std::string>{"\x01", "r", "a", "b"}));
}

TEST(HTab, GrowthMovesEachBucketFromTheBack)
{
    // "k102" and "k330" share bucket 4 of 17 and bucket 9 of 65. Moving a
    // bucket from its back to the back of the new one turns their order.
    Table t(0);
    h_addEnt_(&t.tab, "k102", nullptr);
    h_addEnt_(&t.tab, "k330", nullptr);
    // These 24 bring the table to 26 entries, the most it takes with 17 buckets, so the next new
    // key makes it grow.
    for (int i = 0; i < 24; i++)
        h_addEnt_(&t.tab, ("f" + std::to_string(i)).c_str(), nullptr);
    auto before = walk(&t.tab);
    auto pos = [](const std::vector<std::string> &v, const char *k) {
        return std::find(v.begin(), v.end(), k) - v.begin();
    };
    ASSERT_EQ(t.tab.size, 17);
    // Within a bucket the newer key comes first.
    EXPECT_LT(pos(before, "k330"), pos(before, "k102"));

    h_addEnt_(&t.tab, "f24", nullptr);
    ASSERT_EQ(t.tab.size, 65);
    auto after = walk(&t.tab);
    // "k102" stood behind "k330", so it was moved first and now stands ahead of it.
    EXPECT_LT(pos(after, "k102"), pos(after, "k330"));
}

TEST(HTab, WalkSurvivesRemovingEachEntryGiven)
{
    for (bool withData : {false, true}) {
        // Starts with 5 buckets, so the table grows while it is filled, before the walk begins.
        Table t(3);
        std::vector<std::string> keys;
        for (int i = 0; i < 40; i++) {
            keys.push_back("host" + std::to_string(i));
            hEnt *e = h_addEnt_(&t.tab, keys.back().c_str(), nullptr);
            if (withData)
                e->hData = std::malloc(8);
        }
        std::vector<std::string> seen;
        sTab cursor;
        // h_nextEnt_ runs after the entry it follows is gone, so the cursor must already hold the
        // way on and may not read that entry.
        for (hEnt *e = h_firstEnt_(&t.tab, &cursor); e != nullptr; e = h_nextEnt_(&cursor)) {
            // The key is copied before the removal, which ends the life of the entry.
            seen.emplace_back(e->keyname);
            if (withData)
                h_delEnt_(&t.tab, e);
            else
                h_rmEnt_(&t.tab, e);
        }
        // Walk order follows the buckets, not the order of adding, so both lists are sorted. Equal
        // lists then mean that no key was skipped or given twice.
        std::sort(seen.begin(), seen.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(h_TabEmpty_(&t.tab), 1);
        EXPECT_EQ(walk(&t.tab).size(), 0u);
    }
}

TEST(HTab, FreeTabFreesEveryEntryPastNullData)
{
    hTab tab;
    h_initTab_(&tab, 0);
    for (int i = 0; i < 30; i++) {
        hEnt *e = h_addEnt_(&tab, ("k" + std::to_string(i)).c_str(), nullptr);
        // Every third entry, ten of the thirty, keeps null data, which leaves twenty blocks to
        // free.
        if (i % 3 != 0)
            e->hData = std::malloc(4);
    }
    // The counter is shared with other tests, so it is set to zero first.
    vorn::test::freeCalls = 0;
    h_freeTab_(&tab, vorn::test::countingFree);
    EXPECT_EQ(vorn::test::freeCalls, 20);
    EXPECT_EQ(tab.slotPtr, nullptr);
    EXPECT_EQ(tab.numEnts, 0);
    // Freeing leaves the bucket count from the growth at the 27th key, so size does not tell
    // whether a table is live. The null slotPtr does, and the look-ups and the walk below must
    // cope with it.
    EXPECT_EQ(tab.size, 65);
    EXPECT_EQ(h_getEnt_(&tab, "k1"), nullptr);
    EXPECT_EQ(h_TabEmpty_(&tab), 1);
    sTab cursor;
    EXPECT_EQ(h_firstEnt_(&tab, &cursor), nullptr);
    h_freeTab_(&tab, vorn::test::countingFree);  // a second free finds nothing to free
    EXPECT_EQ(vorn::test::freeCalls, 20);
}

TEST(HTab, FreeRefTabLeavesData)
{
    hTab tab;
    h_initTab_(&tab, 5);
    char data[2][4] = {"x", "y"};
    h_addEnt_(&tab, "a", nullptr)->hData = data[0];
    h_addEnt_(&tab, "b", nullptr)->hData = data[1];
    h_freeRefTab_(&tab);  // freeing stack memory here would abort
    EXPECT_EQ(tab.slotPtr, nullptr);
    EXPECT_STREQ(data[1], "y");
}

TEST(HTab, ReusableAfterFree)
{
    hTab tab;
    h_initTab_(&tab, 3);
    h_addEnt_(&tab, "old", nullptr)->hData = strdup("v");
    h_delTab_(&tab);
    ASSERT_EQ(h_initTab_(&tab, 3), 0);
    EXPECT_EQ(h_getEnt_(&tab, "old"), nullptr);
    EXPECT_NE(h_addEnt_(&tab, "new", nullptr), nullptr);
    h_delTab_(&tab);

    // Adding to a freed table prepares it again with the default size.
    int isNew = 0;
    hEnt *e = h_addEnt_(&tab, "again", &isNew);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(isNew, 1);
    // The default, not the 5 buckets that the earlier hint of 3 gave.
    EXPECT_EQ(tab.size, 17);
    EXPECT_EQ(h_getEnt_(&tab, "again"), e);
    h_delTab_(&tab);
}

TEST(HTab, ListTableKeepsOneBucketInInsertionOrder)
{
    Table t(0);
    std::vector<std::string> keys;
    for (int i = 0; i < 100; i++) {
        keys.push_back("n" + std::to_string(i));
        int isNew = 0;
        // The table was set up with 17 buckets; lh_addEnt_ brings it down to one and never grows
        // it, even at 100 entries.
        ASSERT_NE(lh_addEnt_(&t.tab, keys.back().c_str(), &isNew), nullptr);
        EXPECT_EQ(isNew, 1);
    }
    int isNew = 1;
    lh_addEnt_(&t.tab, "n5", &isNew);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(t.tab.size, 1);
    EXPECT_EQ(t.tab.numEnts, 100);
    // With one bucket every key falls in bucket 0, so the ordinary look-up finds list entries too.
    for (const std::string &k : keys)
        EXPECT_NE(h_getEnt_(&t.tab, k.c_str()), nullptr);
    // The walk gives the newest key first here as well, hence the reversal.
    std::reverse(keys.begin(), keys.end());
    EXPECT_EQ(walk(&t.tab), keys);
}

TEST(HTab, ListNodeHelpersIgnoreDegenerateCalls)
{
    hLinks head, a, b;
    initList_(&head);
    // insList_ puts a node just before the one given. Before the head means at the back of the
    // ring, so a comes ahead of b.
    insList_(&a, &head);
    insList_(&b, &head);
    insList_(nullptr, &head);
    insList_(&a, nullptr);
    // Linking a node before itself would break the ring, so the call must do nothing.
    insList_(&head, &head);
    EXPECT_EQ(head.fwPtr, &a);
    EXPECT_EQ(a.fwPtr, &b);
    EXPECT_EQ(b.fwPtr, &head);
    EXPECT_EQ(head.bwPtr, &b);

    remList_(&a);
    EXPECT_EQ(head.fwPtr, &b);
    EXPECT_EQ(b.bwPtr, &head);
    remList_(nullptr);
    hLinks empty;
    initList_(&empty);
    // A node linked only to itself stays that way when removed.
    remList_(&empty);
    EXPECT_EQ(empty.fwPtr, &empty);
    EXPECT_EQ(empty.bwPtr, &empty);
}

TEST(HTab, FailsInOrderWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    hTab tab;
    h_initTab_(&tab, 0);
    for (int i = 0; i < 26; i++)  // the next new key would grow the table
        h_addEnt_(&tab, ("k" + std::to_string(i)).c_str(), nullptr);
    // Looked up before memory runs out, to compare with what the add of an existing key returns.
    hEnt *k3 = h_getEnt_(&tab, "k3");
    hTab other;
    // Each step returns its own number, so a failure in rc names the step.
    int rc = vorn::test::runWithMemoryExhausted([&] {
        int isNew = -1;
        // An existing key needs no memory, so this add must still succeed.
        if (h_addEnt_(&tab, "k3", &isNew) != k3 || isNew != 0)
            return 2;
        if (h_addEnt_(&tab, "a-new-key", &isNew) != nullptr)
            return 3;
        // A failed add must leave the count, the buckets and the old entries as they were.
        if (tab.numEnts != 26 || tab.size != 17 || h_getEnt_(&tab, "a-new-key") != nullptr)
            return 4;
        for (int i = 0; i < 26; i++)
            if (h_getEnt_(&tab, ("k" + std::to_string(i)).c_str()) == nullptr)
                return 5;
        // other was never initialised, so these checks show that a failed init still writes its
        // fields, leaving an empty table.
        if (h_initTab_(&other, 0) != -1 || other.slotPtr != nullptr || other.numEnts != 0)
            return 6;
        // Adding to a table without buckets first tries to prepare it; that fails as well, and
        // both kinds of add return null.
        if (h_addEnt_(&other, "x", nullptr) != nullptr || lh_addEnt_(&other, "x", nullptr) != nullptr)
            return 7;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    h_delTab_(&tab);
}

}  // namespace
