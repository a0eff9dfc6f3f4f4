/* Sets of non-negative integers kept as ascending linked lists, with set
 * operations that consume their operands and a process-wide free list that
 * recycles the cells. Library-internal. */
#ifndef VORN_CORE_LISTSET_H
#define VORN_CORE_LISTSET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A cell, and the set that begins with it; the empty set is null. Elements
 * ascend strictly and are never negative. Cells are released with
 * listSetFree, never with free(). */
typedef struct listSet {
    int64_t elem;
    struct listSet *next;
} listSet;

/* A cursor: the next cell to hand out. */
typedef struct listSetIterator {
    listSet *pos;
} listSetIterator;

/* A one-cell set, recycled from the free list when it has a cell; null when
 * memory runs out. */
listSet *listSetAlloc(int64_t elem);
/* Puts every cell of the set on the free list. Null does nothing. */
void listSetFree(listSet *set);
/* Returns every cell of the free list to the system. */
void collectFreeSet(void);

/* The set with `elem` added in its place (unchanged when already there).
 * Null when memory runs out; the set given then stays the caller's,
 * unchanged. A negative element is refused: the set comes back unchanged. */
listSet *listSetInsert(int64_t elem, listSet *set);
/* The set without `elem`, whose cell is released; unchanged when absent. */
listSet *listSetDel(int64_t elem, listSet *set);
/* 1 when `elem` is in the set, else 0. */
int listSetMember(int64_t elem, listSet *set);
/* 1 when both sets hold the same elements (two empty sets included). */
int listSetEqual(listSet *set1, listSet *set2);

/* The following consume both operands; the caller keeps only the result. */
/* Every element of either set; an element in both keeps set1's cell and
 * set2's is released. Cannot fail. */
listSet *listSetUnion(listSet *set1, listSet *set2);
/* The elements of set1 that are also in set2, in set1's cells. */
listSet *listSetIntersect(listSet *set1, listSet *set2);
/* The elements of set1 that are not in set2, in set1's cells. */
listSet *listSetSub(listSet *set1, listSet *set2);
/* The elements e of the set (consumed) with start <= e <= end; null when end
 * is below start or no element lies in the range. */
listSet *listSetSelect(int64_t start, int64_t end, listSet *set);

/* A new set with the same elements; null for the empty set or when memory
 * runs out (nothing is left behind). */
listSet *listSetDuplicate(listSet *set);
/* The k-th element counted from 1, or 0 when k is below 1 or beyond the
 * set. */
int listSetGetEle(int k, listSet *set);
/* The number of elements. */
int listSetNumEle(listSet *set);
/* A new array (the caller frees it) of the elements in ascending order, with
 * the count in `*len`; null for an empty set, a null `len`, or when memory
 * runs out. */
int *listSetToArray(listSet *set, int *len);

/* A new cursor with no position, or null when memory runs out. */
listSetIterator *listSetIteratorCreate(void);
/* Places the cursor on the set's first cell. */
void listSetIteratorAttach(listSet *set, listSetIterator *iter);
/* The position (a pointer to the value) of the cursor's element, moving the
 * cursor on; listSetIteratorEnd() (null) at the end. Begin is called first,
 * GetNext for the elements after it. */
int64_t *listSetIteratorBegin(listSetIterator *iter);
int64_t *listSetIteratorGetNext(listSetIterator *iter);
int64_t *listSetIteratorEnd(listSetIterator *iter);
/* Clears the cursor's position; Destroy also frees the cursor. */
void listSetIteratorDetach(listSetIterator *iter);
void listSetIteratorDestroy(listSetIterator *iter);

#ifdef __cplusplus
}
#endif

#endif
