// Sorted integer lists: unique values on a circular doubly linked list whose
// header also holds the order.
#include "vorn/batchutil.h"

#include <cstdlib>

namespace {

// The header's value field holds the direction and is no member of the list: nonzero for
// ascending, 0 for descending. getMinSortIntList and getMaxSortIntList pick their end of the list
// by it.
bool ascending(const sortIntList *header)
{
    return header->value != 0;
}

// True when a belongs before b in the list's order.
bool before(const sortIntList *header, int a, int b)
{
    return ascending(header) ? a < b : a > b;
}

}  // namespace

extern "C" struct sortIntList *initSortIntList(int increased)
{
    auto *header = static_cast<sortIntList *>(std::malloc(sizeof(sortIntList)));
    if (header == nullptr)
        return nullptr;
    header->value = increased != 0 ? 1 : 0;
    header->forw = header;
    header->back = header;
    return header;
}

// Walks past the values that belong before the new one and links it in front of the first that
// does not. In an ascending 2, 5, 9, inserting 7 stops at 9 and links between 5 and 9. A value
// already present also returns 0, so 0 does not tell whether the list grew; -1 means no memory and
// an unchanged list.
extern "C" int insertSortIntList(struct sortIntList *header, int value)
{
    sortIntList *at = header->forw;
    while (at != header && before(header, at->value, value))
        at = at->forw;
    if (at != header && at->value == value)
        return 0;

    auto *elem = static_cast<sortIntList *>(std::malloc(sizeof(sortIntList)));
    if (elem == nullptr)
        return -1;
    elem->value = value;
    elem->forw = at;
    elem->back = at->back;
    at->back->forw = elem;
    at->back = elem;
    return 0;
}

// Start with current set to the header. At the end it returns null and leaves *value as it was.
extern "C" struct sortIntList *getNextSortIntList(struct sortIntList *header, struct sortIntList *current,
                                                  int *value)
{
    sortIntList *next = current->forw;
    if (next == header)
        return nullptr;
    *value = next->value;
    return next;
}

extern "C" int getMinSortIntList(struct sortIntList *header, int *minValue)
{
    if (header->forw == header)
        return -1;
    *minValue = ascending(header) ? header->forw->value : header->back->value;
    return 0;
}

extern "C" int getMaxSortIntList(struct sortIntList *header, int *maxValue)
{
    if (header->forw == header)
        return -1;
    *maxValue = ascending(header) ? header->back->value : header->forw->value;
    return 0;
}

extern "C" int getTotalSortIntList(struct sortIntList *header)
{
    int total = 0;
    for (const sortIntList *at = header->forw; at != header; at = at->forw)
        ++total;
    return total;
}

extern "C" void freeSortIntList(struct sortIntList *header)
{
    if (header == nullptr)
        return;
    sortIntList *at = header->forw;
    while (at != header) {
        // The link is read before the element that holds it is freed.
        sortIntList *next = at->forw;
        std::free(at);
        at = next;
    }
    std::free(header);
}
