// Fixed-size sorted-chain dictionaries with string and numeric keys.
#include "core/hashtable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/counting_free.h"
#include "core/support/memory_limit.h"

namespace {

using Walked = std::vector<std::pair<std::string, void *>>;

// Collects the entries in iteration order. A null value ends the loop, which is unambiguous
// because the table stores no null values; at the end the key is set to null as well.
Walked iterateAll(hashtable *tab)
{
    Walked out;
    hashtable_it it;
    ht_start_iterate(tab, &it);
    char *key = nullptr;
    while (void *v = ht_iterate(&it, &key))
        out.emplace_back(key, v);
    EXPECT_EQ(key, nullptr);
    return out;
}

// The function given to ht_walk receives only key and value, so it reaches its target through this
// pointer, which must be set before the walk.
Walked *walkSink = nullptr;
void collect(const char *key, void *value)
{
    walkSink->emplace_back(key, value);
}

TEST(Hashtable, CreateRefusesSizeBelowOne)
{
    EXPECT_EQ(ht_create(0), nullptr);
    EXPECT_EQ(ht_create(-1), nullptr);
    EXPECT_EQ(nht_create(0), nullptr);
    EXPECT_EQ(nht_create(-1), nullptr);
    hashtable *t = ht_create(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 1);
    ht_free(t);
}

TEST(Hashtable, BucketGoldens)
{
    // The key is read as a number in base 256, taken modulo the size: "abc" is 6382179, so bucket
    // 179 of 1000. Bytes count as signed: "\x80" adds -128, which wraps to 2^64 - 128 and gives
    // 488. The literal "\xff" "abc" is split because the hex escape would otherwise take in the
    // letters after it.
    struct Case {
        const char *key;
        int size;
        int bucket;
    } cases[] = {
        {"", 7, 0},
        {"abc", 1000, (97 * 65536 + 98 * 256 + 99) % 1000},
        {"\xff", 10, 5},   // -1 makes all ones: 2^64 - 1 stops the loop
        {"\xff" "abc", 10, 5},
        {"\x80", 1000, static_cast<int>(static_cast<uint64_t>(-128) % 1000)},
        // Only the last eight bytes count once the value has shifted through.
        {"Xabcdefgh", 997, static_cast<int>(0x6162636465666768ull % 997)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vorn::hashtableBucket(c.key, c.size), c.bucket) << c.key;
}

TEST(Hashtable, SetGetReplaceRemove)
{
    hashtable *t = ht_create(13);
    int one = 1, two = 2;
    ht_set(t, "k", &one);
    ht_set(t, "k", &two);  // replaces, one entry
    // A null value, key or table makes the call do nothing, so "k" is the one entry counted below.
    ht_set(t, "n", nullptr);
    ht_set(t, nullptr, &one);
    ht_set(nullptr, "k", &one);
    EXPECT_EQ(ht_get(t, "k"), &two);
    EXPECT_EQ(ht_get(t, "n"), nullptr);
    EXPECT_EQ(ht_get(t, nullptr), nullptr);
    EXPECT_EQ(ht_get(nullptr, "k"), nullptr);
    EXPECT_EQ(iterateAll(t).size(), 1u);

    // The table keeps its own key copy.
    char key[] = "temp";
    ht_set(t, key, &one);
    std::strcpy(key, "xxxx");
    EXPECT_EQ(ht_get(t, "temp"), &one);

    // Removal hands the value back to the caller. The values here are local variables, so neither
    // ht_rm nor ht_free may release them.
    EXPECT_EQ(ht_rm(t, "k"), &two);
    EXPECT_EQ(ht_rm(t, "k"), nullptr);
    EXPECT_EQ(ht_get(t, "k"), nullptr);
    EXPECT_EQ(ht_rm(nullptr, "k"), nullptr);
    ht_free(t);
    ht_free(nullptr);
}

TEST(Hashtable, NineByteKeysDifferingInFirstByteShareABucket)
{
    hashtable *t = ht_create(101);
    int a = 1, b = 2;
    // The first byte has been shifted out of the 64 bits, leaving the same last eight. The lookups
    // below therefore succeed only if the chain compares whole keys and not just their numbers.
    ASSERT_EQ(vorn::hashtableBucket("A12345678", 101), vorn::hashtableBucket("B12345678", 101));
    ht_set(t, "A12345678", &a);
    ht_set(t, "B12345678", &b);
    EXPECT_EQ(ht_get(t, "A12345678"), &a);
    EXPECT_EQ(ht_get(t, "B12345678"), &b);
    ht_free(t);
}

TEST(Hashtable, IterationByBucketThenAscendingKey)
{
    // Size 10: '2' 50, 'F' 70, 'P' 80 fall in bucket 0; '7' 55, 'A' 65, 'K' 75
    // in bucket 5.
    hashtable *t = ht_create(10);
    // Only the addresses serve as values; the numbers themselves are not read.
    int v[6];
    const char *keys[] = {"P", "7", "2", "K", "F", "A"};
    for (int i = 0; i < 6; i++)
        ht_set(t, keys[i], &v[i]);
    Walked expected = {{"2", &v[2]}, {"F", &v[4]}, {"P", &v[0]},
                       {"7", &v[1]}, {"A", &v[5]}, {"K", &v[3]}};
    EXPECT_EQ(iterateAll(t), expected);

    Walked walked;
    walkSink = &walked;
    ht_walk(t, collect);
    EXPECT_EQ(walked, expected);
    ht_free(t);
}

TEST(Hashtable, ChainOrderIsUnsignedBytewise)
{
    // One bucket puts all keys in a single chain, so iteration shows the chain's order. Read as
    // signed, 0xc3 would be -61 and sort before "B"; unsigned it comes last.
    hashtable *t = ht_create(1);
    int v = 0;
    for (const char *k : {"b", "\xc3\xa9", "ab", "", "a", "B"})
        ht_set(t, k, &v);
    std::vector<std::string> keys;
    for (auto &kv : iterateAll(t))
        keys.push_back(kv.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xc3\xa9"}));
    ht_free(t);
}

TEST(Hashtable, RemovingTheEntryJustReturnedIsSafe)
{
    // Fifty keys in four buckets put at least 13 in one of them, so entries are also removed from
    // within a chain that is still being walked.
    hashtable *t = ht_create(4);
    std::vector<int> vals(50);
    for (int i = 0; i < 50; i++)
        ht_set(t, ("key" + std::to_string(i)).c_str(), &vals[i]);
    hashtable_it it;
    ht_start_iterate(t, &it);
    char *key;
    int n = 0;
    while (void *v = ht_iterate(&it, &key)) {
        // The entry is gone before the next ht_iterate, so the iterator must not go back to it to
        // find its successor. This covers the entry just returned, not the removal of others.
        EXPECT_EQ(ht_rm(t, key), v);
        n++;
    }
    EXPECT_EQ(n, 50);
    EXPECT_TRUE(iterateAll(t).empty());
    ht_free(t);
}

TEST(Hashtable, IterateOverNothing)
{
    hashtable_it it;
    ht_start_iterate(nullptr, &it);
    EXPECT_EQ(it.tab, nullptr);
    EXPECT_EQ(it.e, nullptr);
    EXPECT_EQ(it.listn, 0);
    // Starts as something other than null, so that the reset at the end can be seen.
    char *key = reinterpret_cast<char *>(1);
    EXPECT_EQ(ht_iterate(&it, &key), nullptr);
    EXPECT_EQ(key, nullptr);

    hashtable *t = ht_create(3);
    EXPECT_TRUE(iterateAll(t).empty());
    ht_free(t);
}

TEST(Hashtable, DestroyCallsFunctionOnEveryValue)
{
    // Twenty entries in three buckets make chains of several entries, so a destroy that released
    // only the head of each would be caught by the count.
    hashtable *t = ht_create(3);
    for (int i = 0; i < 20; i++)
        ht_set(t, ("v" + std::to_string(i)).c_str(), std::malloc(16));
    vorn::test::freeCalls = 0;
    ht_destroy(t, vorn::test::countingFree);
    EXPECT_EQ(vorn::test::freeCalls, 20);

    nHtable *n = nht_create(3);
    for (uint64_t i = 0; i < 20; i++)
        nht_set(n, i, std::malloc(16));
    vorn::test::freeCalls = 0;
    nht_destroy(n, vorn::test::countingFree);
    EXPECT_EQ(vorn::test::freeCalls, 20);
    nht_destroy(nullptr, vorn::test::countingFree);
    ht_destroy(nullptr, vorn::test::countingFree);
}

TEST(NHtable, SetGetRemoveAndOrder)
{
    nHtable *t = nht_create(4);
    int v[5];
    const uint64_t keys[] = {9, 1, UINT64_MAX, 5, 2};
    for (int i = 0; i < 5; i++)
        nht_set(t, keys[i], &v[i]);
    nht_set(t, 7, nullptr);
    nht_set(nullptr, 7, &v[0]);
    EXPECT_EQ(nht_get(t, 7), nullptr);
    EXPECT_EQ(nht_get(t, UINT64_MAX), &v[2]);

    // Bucket = key % 4: 1, 5, 9 in bucket 1, 2 in 2, 2^64-1 in 3.
    std::vector<std::pair<uint64_t, void *>> seen;
    nHtable_it it;
    nht_start_iterate(t, &it);
    // Starts at 42 to show that the end resets it to 0. As 0 is a valid key too, the null return
    // marks the end, not the key.
    uint64_t key = 42;
    while (void *p = nht_iterate(&it, &key))
        seen.emplace_back(key, p);
    EXPECT_EQ(key, 0u);
    std::vector<std::pair<uint64_t, void *>> expected = {
        {1, &v[1]}, {5, &v[3]}, {9, &v[0]}, {2, &v[4]}, {UINT64_MAX, &v[2]}};
    EXPECT_EQ(seen, expected);

    nht_set(t, 5, &v[0]);
    EXPECT_EQ(nht_get(t, 5), &v[0]);
    EXPECT_EQ(nht_rm(t, 5), &v[0]);
    EXPECT_EQ(nht_rm(t, 5), nullptr);
    EXPECT_EQ(nht_get(t, 5), nullptr);
    EXPECT_EQ(nht_get(t, 9), &v[0]);
    // Without a function the values are left alone, as they must be here, where they lie in a
    // local array.
    nht_destroy(t, nullptr);
}

TEST(Hashtable, FailsInOrderWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    int one = 1, two = 2;
    // Both tables and their first entries are made while memory can still be had; inside the limit
    // only the calls under test ask for more.
    hashtable *t = ht_create(7);
    ht_set(t, "old", &one);
    nHtable *n = nht_create(7);
    nht_set(n, 5, &one);
    int rc = vorn::test::runWithMemoryExhausted([&] {
        if (ht_create(7) != nullptr || nht_create(7) != nullptr)
            return 2;
        ht_set(t, "new", &two);
        nht_set(n, 6, &two);
        // An insertion that finds no memory must leave the key absent rather than a half-made
        // entry. The number returned tells which step failed.
        if (ht_get(t, "new") != nullptr || nht_get(n, 6) != nullptr)
            return 3;
        // Replacing a value needs no memory.
        ht_set(t, "old", &two);
        nht_set(n, 5, &two);
        if (ht_get(t, "old") != &two || nht_get(n, 5) != &two)
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    ht_free(t);
    nht_destroy(n, nullptr);
}

}  // namespace
