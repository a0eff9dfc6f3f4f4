// Ascending integer sets: building, set operations and cell recycling.
#include "core/listset.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/memory_limit.h"

namespace {

using Elems = std::vector<int64_t>;

// Null is the empty set. An insert can change the first cell, so its result has to be taken over
// each time.
listSet *make(std::initializer_list<int64_t> elems)
{
    listSet *s = nullptr;
    for (int64_t e : elems)
        s = listSetInsert(e, s);
    return s;
}

// Reads the cells, checking that they ascend strictly.
Elems elems(listSet *s)
{
    Elems out;
    for (; s != nullptr; s = s->next) {
        if (!out.empty()) {
            EXPECT_LT(out.back(), s->elem);
        }
        out.push_back(s->elem);
    }
    return out;
}

// Collects the addresses of the cells, not their values, so that tests can tell a reused cell from
// a new one.
std::set<listSet *> cells(listSet *s)
{
    std::set<listSet *> out;
    for (; s != nullptr; s = s->next)
        out.insert(s);
    return out;
}

TEST(ListSet, InsertKeepsAscendingUniqueElements)
{
    // Given out of order and with 3 twice, which must leave one cell for it.
    listSet *s = make({5, 3, 9, 3});
    EXPECT_EQ(elems(s), (Elems{3, 5, 9}));
    EXPECT_EQ(listSetNumEle(s), 3);
    EXPECT_EQ(listSetGetEle(2, s), 5);
    EXPECT_EQ(listSetGetEle(1, s), 3);
    EXPECT_EQ(listSetGetEle(3, s), 9);
    // Positions count from 1, and one out of range gives 0. As 0 is also a valid element, the
    // result alone does not show which it was.
    EXPECT_EQ(listSetGetEle(4, s), 0);
    EXPECT_EQ(listSetGetEle(0, s), 0);
    EXPECT_EQ(listSetMember(5, s), 1);
    EXPECT_EQ(listSetMember(4, s), 0);
    EXPECT_EQ(listSetMember(10, s), 0);
    // The three inserts cover the front, the middle and the end of the list.
    s = listSetInsert(0, s);
    s = listSetInsert(7, s);
    s = listSetInsert(100, s);
    EXPECT_EQ(elems(s), (Elems{0, 3, 5, 7, 9, 100}));
    EXPECT_EQ(listSetNumEle(nullptr), 0);
    listSetFree(s);
    collectFreeSet();
}

TEST(ListSet, InsertRefusesNegativeElements)
{
    listSet *s = make({2, 4});
    listSet *same = listSetInsert(-1, s);
    // A refused insert returns the set it was given, so the usual assignment of the result loses
    // nothing.
    EXPECT_EQ(same, s);
    EXPECT_EQ(elems(s), (Elems{2, 4}));
    EXPECT_EQ(listSetInsert(-7, nullptr), nullptr);
    listSetFree(s);
    collectFreeSet();
}

TEST(ListSet, Delete)
{
    listSet *s = make({1, 2, 3});
    listSet *second = s->next;
    s = listSetDel(1, s);
    // Deleting the first element makes the second cell the head; the pointer held before is no
    // longer the set.
    EXPECT_EQ(s, second);
    EXPECT_EQ(elems(s), (Elems{2, 3}));
    EXPECT_EQ(listSetDel(7, s), s);
    s = listSetDel(3, s);
    EXPECT_EQ(elems(s), (Elems{2}));
    s = listSetDel(2, s);
    // Taking out the last element leads back to null, the empty set.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(listSetDel(2, nullptr), nullptr);
    collectFreeSet();
}

TEST(ListSet, Equal)
{
    struct Case {
        std::initializer_list<int64_t> a, b;
        // A set that is the beginning of the other is tried on both sides, so a comparison that
        // stops when either list ends would fail.
        int equal;
    } cases[] = {{{}, {}, 1}, {{1}, {1, 2}, 0}, {{1, 2}, {1}, 0}, {{1, 2}, {1, 2}, 1}, {{1, 3}, {1, 2}, 0}};
    for (const Case &c : cases) {
        listSet *a = make(c.a), *b = make(c.b);
        EXPECT_EQ(listSetEqual(a, b), c.equal);
        listSetFree(a);
        listSetFree(b);
    }
    collectFreeSet();
}

struct OpCase {
    std::initializer_list<int64_t> a, b;
    Elems result;
};

// Hands both sets over to op and afterwards frees only the result, so op has to dispose of the
// cells it leaves out. The cells of a are noted beforehand, because a is not to be used as a set
// once op has run.
void checkOp(listSet *(*op)(listSet *, listSet *), std::initializer_list<OpCase> cases)
{
    for (const OpCase &c : cases) {
        listSet *a = make(c.a), *b = make(c.b);
        std::set<listSet *> aCells = cells(a);
        listSet *r = op(a, b);
        EXPECT_EQ(elems(r), c.result);
        // Results are made of set1's cells except where only set2 has them.
        for (listSet *p = r; p != nullptr; p = p->next)
            if (std::count(c.a.begin(), c.a.end(), p->elem) != 0) {
                EXPECT_TRUE(aCells.count(p) != 0) << p->elem;
            }
        listSetFree(r);
    }
    collectFreeSet();
}

TEST(ListSet, Intersect)
{
    // In the last row 0 is kept like any other element, and 5, which lies between two matches, is
    // dropped.
    checkOp(listSetIntersect, {{{1, 2, 3}, {2, 3, 4}, {2, 3}},
                               {{1}, {}, {}},
                               {{}, {1}, {}},
                               {{1, 3, 5}, {2, 4}, {}},
                               {{0, 5, 9}, {0, 9}, {0, 9}}});
}

TEST(ListSet, Subtract)
{
    // In the last row 1 and 9 occur only in the second set and have no effect; 0 and 8 go, which
    // leaves 4.
    checkOp(listSetSub, {{{1, 2, 3}, {2}, {1, 3}},
                         {{}, {2}, {}},
                         {{1, 2}, {}, {1, 2}},
                         {{1, 2, 3}, {1, 2, 3}, {}},
                         {{0, 4, 8}, {0, 1, 8, 9}, {4}}});
}

TEST(ListSet, UnionKeepsOneCellPerElement)
{
    checkOp(listSetUnion, {{{1, 3, 5}, {2, 3, 6}, {1, 2, 3, 5, 6}},
                           {{}, {4}, {4}},
                           {{4}, {}, {4}},
                           {{}, {}, {}},
                           {{1, 2}, {1, 2}, {1, 2}}});
    // The dropped twin goes to the free list and can be counted on.
    listSet *a = make({1, 2}), *b = make({2});
    // Remembers the address of b's only cell before the union takes b over. 2 is in both sets and
    // a's cell is the one kept, so this one is dropped.
    listSet *twin = b;
    listSet *u = listSetUnion(a, b);
    EXPECT_EQ(listSetNumEle(u), 2);
    EXPECT_EQ(listSetGetEle(2, u), 2);
    // The next allocation returns the dropped cell itself, now holding 9. From here on it belongs
    // to the test, which frees it apart from u.
    EXPECT_EQ(listSetAlloc(9), twin);
    listSetFree(twin);
    listSetFree(u);
    collectFreeSet();
}

TEST(ListSet, Select)
{
    // Both bounds are included: 3..3 picks 3 out of {1, 3, 5}, and 2..4 picks 2 and 3 out of {1,
    // 2, 3, 5}. The bounds need not be elements themselves, and a start above the end selects
    // nothing.
    struct Case {
        int64_t start, end;
        std::initializer_list<int64_t> set;
        Elems result;
    } cases[] = {
        {2, 4, {1, 2, 3, 5}, {2, 3}},
        {6, 9, {1, 2}, {}},
        {4, 2, {1, 2, 3, 4}, {}},
        {0, 100, {1, 2}, {1, 2}},
        {3, 3, {1, 3, 5}, {3}},
        {0, 0, {1, 2}, {}},
        {2, 9, {}, {}},
    };
    for (const Case &c : cases) {
        // The set is passed on without being kept, so listSetSelect has to take care of the cells
        // outside the range.
        listSet *r = listSetSelect(c.start, c.end, make(c.set));
        EXPECT_EQ(elems(r), c.result) << c.start << ".." << c.end;
        listSetFree(r);
    }
    collectFreeSet();
}

TEST(ListSet, DuplicateAndToArray)
{
    listSet *s = make({7, 8});
    listSet *d = listSetDuplicate(s);
    EXPECT_EQ(elems(d), (Elems{7, 8}));
    // The copy has cells of its own and the source stays usable, so both are freed at the end.
    EXPECT_NE(d, s);
    EXPECT_EQ(listSetDuplicate(nullptr), nullptr);

    int len = 0;
    // The array belongs to the caller, who releases it with free, and its length comes back
    // through len. A null set or a null len gives null.
    int *array = listSetToArray(d, &len);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(array[0], 7);
    EXPECT_EQ(array[1], 8);
    std::free(array);
    EXPECT_EQ(listSetToArray(nullptr, &len), nullptr);
    EXPECT_EQ(listSetToArray(d, nullptr), nullptr);
    listSetFree(s);
    listSetFree(d);
    collectFreeSet();
}

TEST(ListSet, FreedCellsAreRecycled)
{
    listSet *s = make({1, 2, 3});
    // Taken before the cells are freed; afterwards the addresses are only compared, not followed.
    std::set<listSet *> freed = cells(s);
    listSetFree(s);
    std::set<listSet *> again;
    for (int i = 0; i < 3; i++) {
        listSet *c = listSetAlloc(10 + i);
        EXPECT_EQ(c->elem, 10 + i);
        EXPECT_EQ(c->next, nullptr);
        again.insert(c);
    }
    // Compared as sets, so the order in which cells are reused is left open.
    EXPECT_EQ(again, freed);
    // The three freed cells are all in use again, so a fourth has to come from somewhere else.
    listSet *fresh = listSetAlloc(4);
    EXPECT_EQ(freed.count(fresh), 0u);
    // Each cell came back with a null next, so it is a set of one and is freed separately.
    for (listSet *c : again)
        listSetFree(c);
    listSetFree(fresh);
    collectFreeSet();
    listSetFree(nullptr);
}

TEST(ListSet, Iterator)
{
    listSet *s = make({4, 6});
    listSetIterator *it = listSetIteratorCreate();
    ASSERT_NE(it, nullptr);
    // The iterator has to be attached before listSetIteratorBegin. It yields pointers to the
    // elements, and the loop ends when one equals listSetIteratorEnd.
    listSetIteratorAttach(s, it);
    Elems seen;
    for (int64_t *p = listSetIteratorBegin(it); p != listSetIteratorEnd(it); p = listSetIteratorGetNext(it))
        seen.push_back(*p);
    EXPECT_EQ(seen, (Elems{4, 6}));

    listSetIteratorAttach(s, it);
    listSetIteratorDetach(it);
    // After detaching, as after attaching a null set, there is no first element, and the begin
    // call returns null.
    EXPECT_EQ(listSetIteratorBegin(it), nullptr);
    listSetIteratorAttach(nullptr, it);
    EXPECT_EQ(listSetIteratorBegin(it), nullptr);
    // The iterator does not own the set, which is freed separately.
    listSetIteratorDestroy(it);
    listSetFree(s);
    collectFreeSet();
}

TEST(ListSet, FailsInOrderWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    listSet *s = make({2, 4});
    // Allocated while memory is still available. Freeing it inside the lambda puts exactly this
    // cell at the disposal of the first insert.
    listSet *spare = listSetAlloc(0);
    int rc = vorn::test::runWithMemoryExhausted([&] {
        // A released cell is used again without any allocation.
        listSetFree(spare);
        // Checked cell by cell: a vector would need memory.
        auto holds234 = [](listSet *p) {
            return p != nullptr && p->elem == 2 && p->next != nullptr && p->next->elem == 3 &&
                   p->next->next != nullptr && p->next->next->elem == 4 && p->next->next->next == nullptr;
        };
        s = listSetInsert(3, s);
        if (!holds234(s))
            return 2;
        listSet *same = s;
        // Inserting 3 used up the spare cell, so 5 finds none. The failed insert returns null, not
        // the old set, which stays {2, 3, 4}: a caller that has to survive this must keep the old
        // pointer until it has looked at the result.
        if (listSetInsert(5, s) != nullptr || s != same || !holds234(s))
            return 3;
        if (listSetAlloc(1) != nullptr || listSetDuplicate(s) != nullptr)
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    listSetFree(s);
    listSetFree(spare);
    collectFreeSet();
}

}  // namespace
