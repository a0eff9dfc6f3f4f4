/* A chained dictionary with string keys whose bucket array grows with its
 * contents, and the circular list nodes it is built from. Library-internal. */
#ifndef VORN_CORE_HTAB_H
#define VORN_CORE_HTAB_H

#ifdef __cplusplus
extern "C" {
#endif

/* A node of a circular doubly linked list. A list head whose two pointers
 * point to itself is an empty list. */
struct hLinks {
    struct hLinks *fwPtr;
    struct hLinks *bwPtr;
};

/* One entry. `links` comes first so that an entry is itself a node of its
 * bucket's list. `hData` belongs to the caller (null for a new entry);
 * `keyname` is the table's own copy of the key and must not be freed or
 * changed by the caller. */
typedef struct hEnt {
    struct hLinks links;
    void *hData;
    char *keyname;
} hEnt;

/* The table. `size` is one more than a power of two (3, 5, 9, 17, 33, ...),
 * or 1 for a table used as a list through lh_addEnt_. `slotPtr` is null after
 * the table was freed. */
typedef struct hTab {
    struct hLinks *slotPtr;
    int numEnts;
    int size;
} hTab;

/* A cursor over a table, for h_firstEnt_ and h_nextEnt_. */
typedef struct sTab {
    hTab *tabPtr;
    int nIndex;
    hEnt *hEntPtr;
    struct hLinks *hList;
} sTab;

/* Makes `head` an empty list. */
void initList_(struct hLinks *head);
/* Links `elem` at the back of the list `head` (just before the head). Does
 * nothing when either is null or both are the same node. */
void insList_(struct hLinks *elem, struct hLinks *head);
/* Unlinks `elem` from its list. Does nothing for null or for a head whose
 * list is empty. */
void remList_(struct hLinks *elem);

/* Prepares an empty table. The bucket count comes from `slots`: a hint of 0
 * or less means 11, and the count is the smallest power of two not below the
 * hint, plus one (11 and 16 give 17, 3 gives 5), capped at 2^30 + 1.
 * Returns 0, or -1 when the bucket array cannot be allocated; the table is
 * then empty without buckets, and the next h_addEnt_ tries again. */
int h_initTab_(hTab *tabPtr, int slots);

/* The entry whose key is `key`, or null. */
hEnt *h_getEnt_(hTab *tabPtr, const char *key);

/* The entry whose key is `key`, created with null hData when absent; `*newFlag`
 * (when not null) is set to 1 for a new entry and 0 for an existing one.
 * Adding a new key may rebuild the table with about four times as many
 * buckets. A table that was freed is prepared again with the default size.
 * Null when memory runs out; the table is then unchanged. */
hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newFlag);

/* As h_addEnt_, for a table used as one list: the table is cut to one bucket
 * (its allocation stays) and never grows, so a walk meets the entries from the
 * newest to the oldest. Only for tables whose entries all came through here. */
hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newFlag);

/* Unlinks the entry and frees its key copy, its data (with free()) and the
 * entry. Null does nothing. */
void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr);

/* Unlinks and frees the entry and its key copy, leaving its data to the
 * caller. Null does nothing. The two names are the same operation. */
void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr);
void h_delRef_(hTab *tabPtr, hEnt *hEntPtr);

/* Frees every entry with its key copy and, when not null, its data (with
 * `freeFunc`, or free() when `freeFunc` is null), then the bucket array.
 * `slotPtr` becomes null and `numEnts` 0; `size` stays. */
void h_freeTab_(hTab *tabPtr, void (*freeFunc)(void *));
/* h_freeTab_ with free() for the data. */
void h_delTab_(hTab *tabPtr);
/* As h_freeTab_, but every entry's data is left to the caller. */
void h_freeRefTab_(hTab *tabPtr);

/* 1 when the table has no entry, else 0. */
int h_TabEmpty_(hTab *tabPtr);

/* Starts a walk: the first entry, or null for an empty or freed table.
 * Buckets come in index order, each from its newest entry to its oldest. The
 * caller may remove (h_rmEnt_, h_delEnt_) the entry it was just given and go
 * on walking. */
hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr);
/* The next entry of the walk, or null at its end. */
hEnt *h_nextEnt_(sTab *sPtr);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace vorn {

/* The bucket of `key` in a table of `size` buckets (size at least 1). */
unsigned hTabBucket(const char *key, unsigned size);

/* The bucket count that a hint gives (see h_initTab_). */
int hTabSizeFor(long long hint);

}  // namespace vorn
#endif

#endif
