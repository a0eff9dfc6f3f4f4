// Ascending integer sets as linked cells. Released cells wait on a
// process-wide free list, so that sets rebuilt on every refresh stop
// allocating once enough cells exist.
#include "core/listset.h"

#include <cstdlib>

namespace {

// Head of the chain of released cells, linked through their own `next`. Every set shares it, so a
// cell must be in one set or on this chain, never both.
listSet *FreeSet = nullptr;

// Intersection and subtraction mark the cells they drop with -1 and then
// remove every cell with a negative element.
constexpr int64_t DROPPED = -1;

// Removes the marked cells after the head first and the head last, so the pointer returned is the
// first surviving cell, or null when none survives.
listSet *dropMarked(listSet *set)
{
    if (set == nullptr)
        return nullptr;
    for (listSet *p = set; p->next != nullptr;) {
        listSet *cell = p->next;
        if (cell->elem < 0) {
            p->next = cell->next;
            // listSetFree releases everything reachable from the cell it gets, so the link is cut
            // first. Without this the rest of the set would go with it.
            cell->next = nullptr;
            listSetFree(cell);
        } else {
            p = cell;
        }
    }
    if (set->elem < 0) {
        listSet *rest = set->next;
        set->next = nullptr;
        listSetFree(set);
        return rest;
    }
    return set;
}

}  // namespace

extern "C" {

// Reuses a released cell when there is one and allocates otherwise. Both fields are set
// afterwards, since a reused cell still holds its old element and link.
listSet *listSetAlloc(int64_t elem)
{
    listSet *cell = FreeSet;
    if (cell != nullptr) {
        FreeSet = cell->next;
    } else {
        cell = static_cast<listSet *>(std::calloc(1, sizeof(listSet)));
        if (cell == nullptr)
            return nullptr;
    }
    cell->elem = elem;
    cell->next = nullptr;
    return cell;
}

// Releases the whole chain from `set` on, by joining its last cell to the front of the free list.
// Releasing a chain twice would tie the free list into a loop.
void listSetFree(listSet *set)
{
    if (set == nullptr)
        return;
    listSet *last = set;
    while (last->next != nullptr)
        last = last->next;
    last->next = FreeSet;
    FreeSet = set;
}

// Gives the waiting cells back to the heap. Cells in use by a set are not on this list and stay
// valid.
void collectFreeSet(void)
{
    while (FreeSet != nullptr) {
        listSet *next = FreeSet->next;
        std::free(FreeSet);
        FreeSet = next;
    }
}

// Returns the head, which changes when `elem` becomes the smallest. A negative or already present
// element leaves the set as it is. Null on failed allocation also leaves the old set intact, so
// the caller still has to hold its pointer.
listSet *listSetInsert(int64_t elem, listSet *set)
{
    if (elem < 0 || listSetMember(elem, set))
        return set;
    listSet *cell = listSetAlloc(elem);
    if (cell == nullptr)
        return nullptr;
    if (set == nullptr || elem < set->elem) {
        cell->next = set;
        return cell;
    }
    // Stops at the last cell below `elem`. Inserting 5 into 2, 7 stops at 2, and the new cell goes
    // between them.
    listSet *p = set;
    while (p->next != nullptr && p->next->elem < elem)
        p = p->next;
    cell->next = p->next;
    p->next = cell;
    return set;
}

listSet *listSetDel(int64_t elem, listSet *set)
{
    if (set == nullptr)
        return nullptr;
    if (set->elem == elem) {
        listSet *rest = set->next;
        set->next = nullptr;
        listSetFree(set);
        return rest;
    }
    for (listSet *p = set; p->next != nullptr; p = p->next) {
        listSet *cell = p->next;
        if (cell->elem == elem) {
            p->next = cell->next;
            cell->next = nullptr;
            listSetFree(cell);
            break;
        }
    }
    return set;
}

// The ascending order lets the search stop at the first larger element.
int listSetMember(int64_t elem, listSet *set)
{
    for (listSet *p = set; p != nullptr && p->elem <= elem; p = p->next)
        if (p->elem == elem)
            return 1;
    return 0;
}

int listSetEqual(listSet *set1, listSet *set2)
{
    while (set1 != nullptr && set2 != nullptr) {
        if (set1->elem != set2->elem)
            return 0;
        set1 = set1->next;
        set2 = set2->next;
    }
    // Both must run out together: 1, 2 against 1 leaves one cell over and gives 0.
    return set1 == nullptr && set2 == nullptr ? 1 : 0;
}

// Merges by relinking the cells of both sets, so neither argument may be used afterwards. From 1,
// 3 and 3, 4 it takes 1, releases the second 3, keeps the first, then attaches the remaining 4.
listSet *listSetUnion(listSet *set1, listSet *set2)
{
    // A head cell on the stack: the merge needs nothing it could fail to get.
    listSet head{-1, nullptr};
    listSet *tail = &head;
    while (set1 != nullptr && set2 != nullptr) {
        if (set2->elem < set1->elem) {
            tail->next = set2;
            set2 = set2->next;
        } else {
            if (set2->elem == set1->elem) {
                listSet *twin = set2;
                set2 = set2->next;
                twin->next = nullptr;
                listSetFree(twin);
            }
            tail->next = set1;
            set1 = set1->next;
        }
        tail = tail->next;
    }
    tail->next = set1 != nullptr ? set1 : set2;
    return head.next;
}

// Uses up both sets: the result is made of set1's cells and set2 is released. With 1, 3, 5 and 3,
// 4, 1 is marked as smaller than 3, 3 matches, 4 is passed over, and 5 is marked because set2 has
// run out. Only 3 remains.
listSet *listSetIntersect(listSet *set1, listSet *set2)
{
    listSet *p2 = set2;
    for (listSet *p1 = set1; p1 != nullptr;) {
        if (p2 == nullptr || p1->elem < p2->elem) {
            p1->elem = DROPPED;
            p1 = p1->next;
        } else if (p1->elem == p2->elem) {
            p1 = p1->next;
            p2 = p2->next;
        } else {
            p2 = p2->next;
        }
    }
    listSetFree(set2);
    return dropMarked(set1);
}

// Uses up both sets, like the intersection, but marks the matches instead. Taking 3, 4 from 1, 3,
// 5 marks 3 and leaves 1, 5.
listSet *listSetSub(listSet *set1, listSet *set2)
{
    if (set1 == nullptr) {
        listSetFree(set2);
        return nullptr;
    }
    if (set2 == nullptr)
        return set1;
    listSet *p1 = set1;
    listSet *p2 = set2;
    while (p1 != nullptr && p2 != nullptr) {
        if (p1->elem == p2->elem) {
            p1->elem = DROPPED;
            p1 = p1->next;
            p2 = p2->next;
        } else if (p2->elem < p1->elem) {
            p2 = p2->next;
        } else {
            p1 = p1->next;
        }
    }
    listSetFree(set2);
    return dropMarked(set1);
}

// Keeps the cells from start to end inclusive and releases the others. For 3 to 6 in 2, 4, 6, 8,
// lastBelow is 2 and lastNotAbove is 6, so 8 and then 2 are released and 4, 6 returned.
listSet *listSetSelect(int64_t start, int64_t end, listSet *set)
{
    listSet *lastBelow = nullptr;
    listSet *lastNotAbove = nullptr;
    if (end >= start) {
        for (listSet *p = set; p != nullptr && p->elem <= end; p = p->next) {
            if (p->elem < start)
                lastBelow = p;
            lastNotAbove = p;
        }
    }
    // Nothing lies in the range: either no cell is at or below end, or the last such cell is still
    // below start. A reversed range also ends here, and the whole set is released.
    if (lastNotAbove == nullptr || lastNotAbove == lastBelow) {
        listSetFree(set);
        return nullptr;
    }
    listSetFree(lastNotAbove->next);
    // Without this cut the kept cells would run on into the free list.
    lastNotAbove->next = nullptr;
    if (lastBelow == nullptr)
        return set;
    listSet *kept = lastBelow->next;
    lastBelow->next = nullptr;
    listSetFree(set);
    return kept;
}

listSet *listSetDuplicate(listSet *set)
{
    listSet head{-1, nullptr};
    listSet *tail = &head;
    for (listSet *p = set; p != nullptr; p = p->next) {
        tail->next = listSetAlloc(p->elem);
        if (tail->next == nullptr) {
            // The failed allocation stored null in the last link, so the partial copy is a
            // properly ended chain.
            listSetFree(head.next);
            return nullptr;
        }
        tail = tail->next;
    }
    return head.next;
}

// `k` counts from 1, so 2 in the set 4, 9 gives 9. A position outside the set gives 0, the same as
// a stored 0.
int listSetGetEle(int k, listSet *set)
{
    if (k < 1)
        return 0;
    for (listSet *p = set; p != nullptr; p = p->next)
        if (--k == 0)
            return static_cast<int>(p->elem);
    return 0;
}

int listSetNumEle(listSet *set)
{
    int n = 0;
    for (listSet *p = set; p != nullptr; p = p->next)
        n++;
    return n;
}

// The caller owns the array and releases it with free. An empty set gives null, and *len is
// written only on success.
int *listSetToArray(listSet *set, int *len)
{
    if (set == nullptr || len == nullptr)
        return nullptr;
    int n = listSetNumEle(set);
    auto *array = static_cast<int *>(std::malloc(sizeof(int) * n));
    if (array == nullptr)
        return nullptr;
    int i = 0;
    for (listSet *p = set; p != nullptr; p = p->next)
        array[i++] = static_cast<int>(p->elem);
    *len = n;
    return array;
}

listSetIterator *listSetIteratorCreate(void)
{
    return static_cast<listSetIterator *>(std::calloc(1, sizeof(listSetIterator)));
}

void listSetIteratorAttach(listSet *set, listSetIterator *iter)
{
    iter->pos = set;
}

// Does not rewind: it gives the first element only right after attaching.
int64_t *listSetIteratorBegin(listSetIterator *iter)
{
    return listSetIteratorGetNext(iter);
}

// Returns a pointer into the cell itself, valid only while the cell stays in its set. The position
// has already moved to the next cell, which must not be released before the following call.
int64_t *listSetIteratorGetNext(listSetIterator *iter)
{
    listSet *cell = iter->pos;
    if (cell == nullptr)
        return listSetIteratorEnd(iter);
    iter->pos = cell->next;
    return &cell->elem;
}

int64_t *listSetIteratorEnd(listSetIterator *iter)
{
    return nullptr;
}

void listSetIteratorDetach(listSetIterator *iter)
{
    iter->pos = nullptr;
}

// Frees only the iterator; the attached set stays with its owner.
void listSetIteratorDestroy(listSetIterator *iter)
{
    if (iter == nullptr)
        return;
    listSetIteratorDetach(iter);
    std::free(iter);
}

}  // extern "C"
