// The library's growing string-keyed dictionary: buckets are circular lists
// of entries, and the bucket array grows about fourfold when it gets crowded.
#include "core/htab.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

constexpr int DEFAULT_HINT = 11;
// Up to this many buckets, a bucket index times 128 plus a 7-bit byte stays
// below 2^32, so the per-byte remainder never wraps and can be deferred.
constexpr unsigned DEFERRED_MOD_LIMIT = (1u << 24) + 1;
// The bucket count stops there too: 256 MiB of bucket heads, room for 25
// million entries before chains lengthen, and no hint, however large, can
// ask for more (doubling toward an int's limit would overflow it).
constexpr long long MAX_BUCKETS = DEFERRED_MOD_LIMIT;

// Eight bytes below 128, the first in the top byte, as the number
// b0 * 128^7 + b1 * 128^6 + ... + b7.
uint64_t packBytes7(uint64_t w)
{
    w = ((w & 0x7f007f007f007f00ULL) >> 1) | (w & 0x007f007f007f007fULL);
    w = ((w & 0x3fff00003fff0000ULL) >> 2) | (w & 0x00003fff00003fffULL);
    w = ((w & 0x0fffffff00000000ULL) >> 4) | (w & 0x000000000fffffffULL);
    return w;
}

// 2^56 mod size, remembered for the last size asked: a table's lookups
// keep asking for the same one.
uint64_t pow56Mod(unsigned size)
{
    thread_local unsigned lastSize = 0;
    thread_local uint64_t lastPow = 0;
    if (size != lastSize) {
        lastPow = (uint64_t{1} << 56) % size;
        lastSize = size;
    }
    return lastPow;
}

// The first eight bytes of a key as one word, zero-filled after the
// terminator. Comparing words first settles nearly every entry of a chain
// that is not the one looked for without a string comparison, whose
// unpredictable branches would stall the walk.
struct KeyHead {
    uint64_t word = 0;
    bool whole = false;  // the key ends within the word
};

KeyHead keyHead(const char *key)
{
    KeyHead h;
    unsigned char bytes[8] = {};
    int i = 0;
    for (; i < 8 && key[i] != '\0'; i++)
        bytes[i] = static_cast<unsigned char>(key[i]);
    h.whole = i < 8;
    std::memcpy(&h.word, bytes, 8);
    return h;
}

// The key is stored in the same block, right behind the entry, so that an
// entry costs one allocation and a lookup touches one block. The copy is
// padded with zeros to eight bytes at least, for its head word to be read.
hEnt *newEntry(const char *key)
{
    size_t len = std::strlen(key);
    size_t room = len + 1 < 8 ? 8 : len + 1;
    auto *ent = static_cast<hEnt *>(std::malloc(sizeof(hEnt) + room));
    if (ent == nullptr)
        return nullptr;
    ent->hData = nullptr;
    ent->keyname = reinterpret_cast<char *>(ent + 1);
    std::memset(ent->keyname, 0, 8);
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
    KeyHead want = keyHead(key);
    // Newest first: entries go to the back of their bucket.
    for (hLinks *p = head->bwPtr; p != head; p = p->bwPtr) {
        auto *ent = reinterpret_cast<hEnt *>(p);
        const char *stored = storedKey(ent);
        uint64_t word;
        std::memcpy(&word, stored, 8);
        if (word == want.word && (want.whole || std::strcmp(stored + 8, key + 8) == 0))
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
        // the whole polynomial in 128 mod size, so eight 7-bit bytes can be
        // folded at once (acc * 2^56 + chunk, below 2^57 with 2^56 reduced
        // first): one remainder per eight bytes, a short chain of dependent
        // steps. A byte with the top bit set is negative as a signed
        // character and can wrap: exact loop below.
        size_t len = std::strlen(key);
        uint64_t high = 0;
        uint64_t acc = 0;
        size_t lead = len % 8;  // a short first chunk, as if zero-padded in front
        if (lead != 0) {
            uint64_t w = 0;
            for (size_t i = 0; i < lead; i++)
                w = (w << 8) | p[i];
            high = w;
            acc = packBytes7(w) % size;
        }
        uint64_t r56 = pow56Mod(size);
        for (size_t i = lead; i < len; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            w = __builtin_bswap64(w);  // first byte most significant
            high |= w;
            acc = (acc * r56 + packBytes7(w)) % size;
        }
        if ((high & 0x8080808080808080ULL) == 0)
            return static_cast<unsigned>(acc);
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
