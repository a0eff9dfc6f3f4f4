// The library's growing string-keyed dictionary: buckets are circular lists
// of entries, and the bucket array grows about fourfold when it gets crowded.
#include "core/htab.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

constexpr int DEFAULT_HINT = 11;
// 2^30 + 1 is the largest count of the form 2^k + 1 that an int holds.
constexpr long long MAX_BUCKETS = (1LL << 30) + 1;
// Up to this many buckets, a bucket index times 128 plus a 7-bit byte stays
// below 2^32, so the per-byte remainder never wraps and can be deferred.
constexpr unsigned DEFERRED_MOD_LIMIT = (1u << 24) + 1;

// The key is stored in the same block, right behind the entry, so that an
// entry costs one allocation and a lookup touches one block.
hEnt *newEntry(const char *key)
{
    size_t len = std::strlen(key);
    auto *ent = static_cast<hEnt *>(std::malloc(sizeof(hEnt) + len + 1));
    if (ent == nullptr)
        return nullptr;
    ent->hData = nullptr;
    ent->keyname = reinterpret_cast<char *>(ent + 1);
    std::memcpy(ent->keyname, key, len + 1);
    return ent;
}

// Where newEntry put the key: reading it from there rather than through
// `keyname` lets the key's load start without waiting for the entry's.
const char *storedKey(const hEnt *ent)
{
    return reinterpret_cast<const char *>(ent + 1);
}

hEnt *findInBucket(hLinks *head, const char *key)
{
    // Newest first: entries go to the back of their bucket.
    for (hLinks *p = head->bwPtr; p != head; p = p->bwPtr) {
        auto *ent = reinterpret_cast<hEnt *>(p);
        const char *stored = storedKey(ent);
        if (stored[0] == key[0] && std::strcmp(stored, key) == 0)
            return ent;
    }
    return nullptr;
}

hLinks *newBuckets(int size)
{
    auto *slots = static_cast<hLinks *>(std::malloc(sizeof(hLinks) * size));
    if (slots != nullptr)
        for (int i = 0; i < size; i++)
            initList_(&slots[i]);
    return slots;
}

// Unlinks every entry, bucket after bucket and each bucket from its back
// (the newest entry first), and hands it to `take`.
template <class Take>
void drainBuckets(hTab *tab, Take take)
{
    for (int i = 0; i < tab->size; i++) {
        hLinks *head = &tab->slotPtr[i];
        while (head->bwPtr != head) {
            hLinks *p = head->bwPtr;
            remList_(p);
            take(reinterpret_cast<hEnt *>(p));
        }
    }
}

// Rebuilds the table with the bucket count of a hint of twice the old one.
// When the larger array cannot be had, the table keeps its buckets: it only
// gets slower.
void grow(hTab *tab)
{
    int newSize = hTabSizeFor(2LL * tab->size);
    if (newSize <= tab->size)
        return;
    hLinks *slots = newBuckets(newSize);
    if (slots == nullptr)
        return;
    drainBuckets(tab, [slots, newSize](hEnt *ent) {
        insList_(&ent->links, &slots[hTabBucket(storedKey(ent), newSize)]);
    });
    std::free(tab->slotPtr);
    tab->slotPtr = slots;
    tab->size = newSize;
}

hEnt *addEntry(hTab *tab, const char *key, int *newFlag, bool mayGrow)
{
    hEnt *ent = findInBucket(&tab->slotPtr[hTabBucket(key, tab->size)], key);
    if (ent != nullptr) {
        if (newFlag != nullptr)
            *newFlag = 0;
        return ent;
    }
    if (mayGrow && static_cast<double>(tab->numEnts) >= 1.5 * static_cast<double>(tab->size))
        grow(tab);
    ent = newEntry(key);
    if (ent == nullptr)
        return nullptr;
    insList_(&ent->links, &tab->slotPtr[hTabBucket(key, tab->size)]);
    tab->numEnts++;
    if (newFlag != nullptr)
        *newFlag = 1;
    return ent;
}

void freeEntries(hTab *tab, void (*freeFunc)(void *), bool freeData)
{
    if (tab->slotPtr != nullptr) {
        drainBuckets(tab, [freeFunc, freeData](hEnt *ent) {
            if (freeData && ent->hData != nullptr)
                (freeFunc != nullptr ? freeFunc : std::free)(ent->hData);
            std::free(ent);
        });
        std::free(tab->slotPtr);
        tab->slotPtr = nullptr;
    }
    tab->numEnts = 0;
}

}  // namespace

unsigned hTabBucket(const char *key, unsigned size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    if (size <= DEFERRED_MOD_LIMIT) {
        // Without wrapping, (v * 128 + b) mod size taken byte by byte equals
        // the whole polynomial mod size, so five 7-bit bytes can be gathered
        // (below 2^60) before one remainder. A byte with the top bit set is
        // negative as a signed character and can wrap: exact loop below.
        uint64_t acc = 0;
        unsigned high = 0;
        int pending = 0;
        const unsigned char *q = p;
        for (; *q != 0; q++) {
            high |= *q;
            acc = acc * 128 + *q;
            if (++pending == 5) {
                acc %= size;
                pending = 0;
            }
        }
        if ((high & 0x80) == 0)
            return static_cast<unsigned>(acc % size);
    }
    uint32_t v = 0;
    for (; *p != 0; p++) {
        auto byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        v = (v * 128u + byte) % size;
    }
    return v;
}

int hTabSizeFor(long long hint)
{
    if (hint <= 0)
        hint = DEFAULT_HINT;
    long long n = 2;
    while (n < hint && n + 1 < MAX_BUCKETS)
        n *= 2;
    return static_cast<int>(n + 1);
}

}  // namespace vorn

extern "C" {

void initList_(hLinks *head)
{
    head->fwPtr = head;
    head->bwPtr = head;
}

void insList_(hLinks *elem, hLinks *head)
{
    if (elem == nullptr || head == nullptr || elem == head)
        return;
    elem->fwPtr = head;
    elem->bwPtr = head->bwPtr;
    head->bwPtr->fwPtr = elem;
    head->bwPtr = elem;
}

void remList_(hLinks *elem)
{
    if (elem == nullptr || elem->fwPtr == elem)
        return;
    elem->bwPtr->fwPtr = elem->fwPtr;
    elem->fwPtr->bwPtr = elem->bwPtr;
}

int h_initTab_(hTab *tabPtr, int slots)
{
    tabPtr->numEnts = 0;
    tabPtr->size = vorn::hTabSizeFor(slots);
    tabPtr->slotPtr = vorn::newBuckets(tabPtr->size);
    return tabPtr->slotPtr != nullptr ? 0 : -1;
}

hEnt *h_getEnt_(hTab *tabPtr, const char *key)
{
    if (tabPtr->numEnts == 0 || tabPtr->slotPtr == nullptr)
        return nullptr;
    return vorn::findInBucket(&tabPtr->slotPtr[vorn::hTabBucket(key, tabPtr->size)], key);
}

hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newFlag)
{
    if (tabPtr->slotPtr == nullptr && h_initTab_(tabPtr, 0) < 0)
        return nullptr;
    return vorn::addEntry(tabPtr, key, newFlag, true);
}

hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newFlag)
{
    if (tabPtr->slotPtr == nullptr && h_initTab_(tabPtr, 0) < 0)
        return nullptr;
    if (tabPtr->size > 1)
        tabPtr->size = 1;
    return vorn::addEntry(tabPtr, key, newFlag, false);
}

void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr)
{
    if (hEntPtr == nullptr)
        return;
    std::free(hEntPtr->hData);
    h_rmEnt_(tabPtr, hEntPtr);
}

void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr)
{
    if (hEntPtr == nullptr)
        return;
    remList_(&hEntPtr->links);
    std::free(hEntPtr);
    tabPtr->numEnts--;
}

void h_delRef_(hTab *tabPtr, hEnt *hEntPtr)
{
    h_rmEnt_(tabPtr, hEntPtr);
}

void h_freeTab_(hTab *tabPtr, void (*freeFunc)(void *))
{
    vorn::freeEntries(tabPtr, freeFunc, true);
}

void h_delTab_(hTab *tabPtr)
{
    vorn::freeEntries(tabPtr, nullptr, true);
}

void h_freeRefTab_(hTab *tabPtr)
{
    vorn::freeEntries(tabPtr, nullptr, false);
}

int h_TabEmpty_(hTab *tabPtr)
{
    return tabPtr->numEnts == 0 ? 1 : 0;
}

hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr)
{
    sPtr->tabPtr = tabPtr;
    sPtr->nIndex = 0;
    sPtr->hEntPtr = nullptr;
    sPtr->hList = nullptr;
    if (tabPtr->slotPtr == nullptr)
        return nullptr;
    return h_nextEnt_(sPtr);
}

hEnt *h_nextEnt_(sTab *sPtr)
{
    hTab *tab = sPtr->tabPtr;
    if (tab == nullptr || tab->slotPtr == nullptr)
        return nullptr;
    while (sPtr->hEntPtr == nullptr || &sPtr->hEntPtr->links == sPtr->hList) {
        if (sPtr->nIndex >= tab->size)
            return nullptr;
        sPtr->hList = &tab->slotPtr[sPtr->nIndex++];
        sPtr->hEntPtr = reinterpret_cast<hEnt *>(sPtr->hList->bwPtr);
    }
    hEnt *ent = sPtr->hEntPtr;
    // Saved before handing the entry out, so that the caller may remove it.
    sPtr->hEntPtr = reinterpret_cast<hEnt *>(ent->links.bwPtr);
    return ent;
}

}  // extern "C"
