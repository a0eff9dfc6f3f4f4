// Singly and doubly linked lists of caller pointers.
#include "core/lists.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/counting_free.h"
#include "core/support/memory_limit.h"

namespace {

// Follows the links itself instead of using slist_walk, which cannot get past an element with null
// data. The list pointer is a header, so the first element is l->next.
std::vector<void *> contents(slist *l)
{
    std::vector<void *> out;
    for (slist *p = l->next; p != nullptr; p = p->next)
        out.push_back(p->data);
    return out;
}

// One loop for both directions: step is the forward or backward walk function, and tr holds its
// place between calls. dlist_start_walk has to set tr up first.
std::vector<void *> walked(dlist *l, dlist *(*step)(dlist_tr *))
{
    std::vector<void *> out;
    dlist_tr tr;
    dlist_start_walk(l, &tr);
    while (dlist *e = step(&tr))
        out.push_back(e->data);
    return out;
}

std::vector<void *> forward(dlist *l)
{
    return walked(l, dlist_walk_fw);
}

std::vector<void *> backward(dlist *l)
{
    return walked(l, dlist_walk_bk);
}

TEST(Slist, AddRemoveAtBothEnds)
{
    int a, b, c, d;
    slist *l = slist_init();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->num, 0);
    // The slist functions return 0 for a successful add, whereas the dlist ones further down
    // return the new number of elements.
    EXPECT_EQ(slist_addlast(l, &b), 0);
    EXPECT_EQ(slist_addfirst(l, &a), 0);
    EXPECT_EQ(slist_addlast(l, &c), 0);
    EXPECT_EQ(slist_addlast(l, &d), 0);
    EXPECT_EQ(contents(l), (std::vector<void *>{&a, &b, &c, &d}));
    EXPECT_EQ(l->num, 4);

    EXPECT_EQ(slist_rmlast(l), &d);
    EXPECT_EQ(slist_rmfirst(l), &a);
    EXPECT_EQ(slist_rm(l, &c), &c);
    // a has already been taken out, so nothing matches and the list stays as it is.
    EXPECT_EQ(slist_rm(l, &a), nullptr);
    EXPECT_EQ(contents(l), (std::vector<void *>{&b}));
    EXPECT_EQ(l->num, 1);

    EXPECT_EQ(slist_rmlast(l), &b);  // one element: the list empties
    EXPECT_EQ(l->num, 0);
    EXPECT_EQ(l->next, nullptr);
    EXPECT_EQ(slist_rmlast(l), nullptr);
    EXPECT_EQ(slist_rmfirst(l), nullptr);
    EXPECT_EQ(slist_rm(l, &b), nullptr);

    // A null list is answered, not followed: adding gives -1 and removing gives null.
    EXPECT_EQ(slist_addfirst(nullptr, &a), -1);
    EXPECT_EQ(slist_addlast(nullptr, &a), -1);
    EXPECT_EQ(slist_rmfirst(nullptr), nullptr);
    EXPECT_EQ(slist_rmlast(nullptr), nullptr);
    EXPECT_EQ(slist_rm(nullptr, &a), nullptr);
    slist_destroy(l);
    slist_destroy(nullptr);
}

TEST(Slist, RmOfTheOnlyElement)
{
    int a;
    slist *l = slist_init();
    slist_addfirst(l, &a);
    EXPECT_EQ(slist_rm(l, &a), &a);
    EXPECT_EQ(l->num, 0);
    EXPECT_EQ(l->next, nullptr);
    slist_destroy(l);
}

TEST(Slist, RmTakesTheFirstMatchFromTheFront)
{
    int a, b;
    slist *l = slist_init();
    // The same pointer goes in twice, as the list does not refuse duplicates. The casts give the
    // braced list one element type.
    for (void *p : {static_cast<void *>(&a), static_cast<void *>(&b), static_cast<void *>(&a)})
        slist_addlast(l, p);
    EXPECT_EQ(slist_rm(l, &a), &a);
    EXPECT_EQ(contents(l), (std::vector<void *>{&b, &a}));
    slist_destroy(l);
}

TEST(Slist, WalkStopsAtNullData)
{
    int a, b;
    slist *l = slist_init();
    slist_addlast(l, &a);
    slist_addlast(l, nullptr);
    slist_addlast(l, &b);
    slist_tr tr;
    slist_start_walk(l, &tr);
    EXPECT_EQ(slist_walk(&tr), &a);
    // The walk returns the data pointer itself, so a null entry looks just like the end, and b
    // behind it is not reached.
    EXPECT_EQ(slist_walk(&tr), nullptr);
    EXPECT_EQ(slist_walk(nullptr), nullptr);
    // Starting on a null list still sets tr, so the step after it returns null and does not go on
    // with the earlier walk.
    slist_start_walk(nullptr, &tr);
    EXPECT_EQ(slist_walk(&tr), nullptr);
    slist_destroy(l);
}

TEST(Slist, DestroyFreesPastNullData)
{
    // Elements after a null data pointer must still be freed, and the
    // function must not see the null.
    slist *l = slist_init();
    slist_addlast(l, std::malloc(4));
    slist_addlast(l, nullptr);
    slist_addlast(l, std::malloc(4));
    slist_addlast(l, std::malloc(4));
    // The counter is shared between tests, so it starts from 0 here.
    vorn::test::freeCalls = 0;
    slist_destroy_free(l, vorn::test::countingFree);
    // Four elements, of which three carry data.
    EXPECT_EQ(vorn::test::freeCalls, 3);
}

TEST(Slist, DupCopiesEntrySizeBytesInOrder)
{
    struct Rec {
        int id;
        char name[12];
    } r1{1, "one"}, r2{2, "two"};
    slist *l = slist_init();
    slist_addlast(l, &r1);
    slist_addlast(l, &r2);
    // Copies the given number of bytes from each data pointer, so the size has to fit all the
    // elements in the list.
    slist *copy = slist_dup(l, sizeof(Rec));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->num, 2);
    auto got = contents(copy);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0], &r1);
    EXPECT_EQ(std::memcmp(got[0], &r1, sizeof(Rec)), 0);
    EXPECT_EQ(std::memcmp(got[1], &r2, sizeof(Rec)), 0);
    // Changing the original after the copy shows that the two share no storage.
    r1.id = 99;
    EXPECT_EQ(static_cast<Rec *>(got[0])->id, 1);

    EXPECT_EQ(slist_dup(nullptr, 4), nullptr);
    EXPECT_EQ(slist_dup(l, -1), nullptr);
    slist *empty = slist_init();
    // An empty list gives an empty copy, so null is left to mean a null list, a negative size or a
    // lack of memory.
    slist *emptyCopy = slist_dup(empty, 8);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->num, 0);
    slist_destroy(empty);
    slist_destroy(emptyCopy);
    // The copied records were allocated by slist_dup and have to be freed with the copy. The
    // originals are local variables, so their list is destroyed without a free function.
    slist_destroy_free(copy, std::free);
    slist_destroy(l);
}

TEST(Dlist, AddWalkAndRemove)
{
    int a, b, c, d;
    dlist *l = dlist_init();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(is_dlist_empty(l), 1);
    EXPECT_EQ(is_dlist_empty(nullptr), 1);
    EXPECT_EQ(dlist_addlast(l, &b), 1);
    EXPECT_EQ(dlist_addfirst(l, &a), 2);
    EXPECT_EQ(dlist_addlast(l, &d), 3);
    // The header closes the ring, so l->prev is the last element, d, and the new one goes in front
    // of it.
    EXPECT_EQ(dlist_add_ent_front(l, l->prev, &c), 4);  // before d
    EXPECT_EQ(is_dlist_empty(l), 0);
    EXPECT_EQ(forward(l), (std::vector<void *>{&a, &b, &c, &d}));
    EXPECT_EQ(backward(l), (std::vector<void *>{&d, &c, &b, &a}));

    EXPECT_EQ(dlist_rmfirst(l), &a);
    EXPECT_EQ(dlist_rmlast(l), &d);
    EXPECT_EQ(dlist_find_rm(l, &d), -1);
    EXPECT_EQ(dlist_find_rm(l, &c), 0);
    EXPECT_EQ(l->num, 1);
    EXPECT_EQ(dlist_rm_ent(l, l->next), &b);
    EXPECT_EQ(l->num, 0);
    // An empty dlist is a header linked to itself in both directions, not one with null links.
    EXPECT_EQ(l->next, l);
    EXPECT_EQ(l->prev, l);

    EXPECT_EQ(dlist_rmfirst(l), nullptr);
    EXPECT_EQ(dlist_rmlast(l), nullptr);
    // The header is not an element, and asking to remove it leaves the list alone.
    EXPECT_EQ(dlist_rm_ent(l, l), nullptr);
    EXPECT_EQ(dlist_find_rm(l, &a), -1);
    EXPECT_TRUE(forward(l).empty());
    EXPECT_EQ(dlist_rmfirst(nullptr), nullptr);
    EXPECT_EQ(dlist_find_rm(nullptr, &a), -1);
    EXPECT_EQ(dlist_addfirst(nullptr, &a), -1);
    EXPECT_EQ(dlist_addlast(nullptr, &a), -1);
    EXPECT_EQ(dlist_walk_fw(nullptr), nullptr);
    EXPECT_EQ(dlist_walk_bk(nullptr), nullptr);
    dlist_destroy(l);
    dlist_destroy(nullptr);
}

TEST(Dlist, DestroyFreesEveryElementPastNullData)
{
    int a, b;
    dlist *l = dlist_init();
    // The data are addresses of local variables, so dlist_destroy may free its elements but must
    // not touch what they point to.
    dlist_addlast(l, &a);
    dlist_addlast(l, nullptr);
    dlist_addlast(l, &b);
    dlist_addlast(l, nullptr);
    EXPECT_EQ(l->num, 4);
    dlist_destroy(l);  // a leak of any element fails the sanitizer run
}

TEST(Slist, DupRunningOutOfMemoryLeavesNoPartialCopy)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    constexpr size_t MB = 1 << 20;
    auto *src = static_cast<char *>(std::malloc(MB));
    std::memset(src, 'x', MB);
    slist *l = slist_init();
    // The same block is entered eight times, so the source takes 1 MB while a full copy would need
    // 8.
    for (int i = 0; i < 8; i++)
        slist_addlast(l, src);
    int rc = vorn::test::runInChild([l] {
        // The threshold lies well below 1 MB, so each copy is mapped separately and freeing it
        // returns its address space. Setting it by hand also stops glibc from raising it after
        // such a free.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // every copy gets a mapping of its own
        // Room for five copies: the sixth fails.
        if (!vorn::test::limitAddressSpace(5 * MB + MB / 2))
            return 1;
        // The return values number the checks; from 3 on, the value minus 3 says how many blocks
        // could be had before malloc failed.
        if (slist_dup(l, MB) != nullptr)
            return 2;
        // Only if the five copies were released is their room free again.
        for (int i = 0; i < 5; i++)
            if (std::malloc(MB) == nullptr)
                return 3 + i;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    slist_destroy(l);
    std::free(src);
}

TEST(Lists, FailInOrderWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    int a;
    // Both lists get one element while memory is still to be had, so there is a state to compare
    // with afterwards.
    slist *s = slist_init();
    slist_addlast(s, &a);
    dlist *d = dlist_init();
    dlist_addlast(d, &a);
    int rc = vorn::test::runWithMemoryExhausted([&] {
        if (slist_init() != nullptr)
            return 2;
        // A failed add must change neither the count nor the links: one element is left, with
        // nothing behind it.
        if (slist_addfirst(s, &a) != -1 || slist_addlast(s, &a) != -1 || s->num != 1 ||
            s->next->next != nullptr)
            return 3;
        if (slist_dup(s, 4) != nullptr)
            return 4;
        if (dlist_init() != nullptr)
            return 5;
        if (dlist_addfirst(d, &a) != -1 || dlist_addlast(d, &a) != -1 ||
            dlist_add_ent_front(d, d->next, &a) != -1)
            return 6;
        // With one element the header's two links name the same element, and that element's next
        // leads back to the header. A half-linked new element would break this.
        if (d->num != 1 || d->next != d->prev || d->next->next != d)
            return 7;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    slist_destroy(s);
    dlist_destroy(d);
}

}  // namespace
