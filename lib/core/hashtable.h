/* Dictionaries with a fixed number of buckets, each bucket a chain sorted by
 * key: `hashtable` with string keys and `nHtable` with unsigned 64-bit keys.
 * Library-internal. */
#ifndef VORN_CORE_HASHTABLE_H
#define VORN_CORE_HASHTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry: the table's own copy of the key and the caller's value (never
 * null). Keys ascend along a chain, compared byte by byte as unsigned. */
typedef struct hashentry {
    char *key;
    void *value;
    struct hashentry *next;
} hashentry;

typedef struct hashtable {
    int size;
    hashentry **table;
} hashtable;

/* A cursor: `e` is the next entry to hand out, `listn` its bucket. */
typedef struct hashtable_it {
    hashtable *tab;
    hashentry *e;
    int listn;
} hashtable_it;

/* A new table of `size` empty buckets; null when size is below 1 or memory
 * runs out. */
hashtable *ht_create(int size);
/* Stores `value` under `key`: an existing key gets the new value (the old one
 * is not freed), a new key is inserted with a copy of the key. Nothing happens
 * for a null table, key or value, or when memory runs out. */
void ht_set(hashtable *tab, const char *key, void *value);
/* The value stored under `key`; null when absent or for a null table or key. */
void *ht_get(hashtable *tab, const char *key);
/* Removes the key and returns its value, which is left to the caller; null
 * when absent. */
void *ht_rm(hashtable *tab, const char *key);
/* Frees every entry, calling `fn` on its value when given, then the table.
 * Null does nothing. */
void ht_destroy(hashtable *tab, void (*fn)(void *));
/* ht_destroy without a function: the values are left to the caller. */
void ht_free(hashtable *tab);
/* Calls `fn` with each key and value, buckets in index order and each chain
 * in ascending key order. */
void ht_walk(hashtable *tab, void (*fn)(const char *key, void *value));
/* Places the cursor on the first entry. A null table, or one without buckets,
 * gives a cursor with null tab and entry. */
void ht_start_iterate(hashtable *tab, hashtable_it *it);
/* The value of the cursor's entry, its key in `*key` (owned by the table),
 * and moves the cursor on; at the end null and a null key. The entry just
 * returned may be removed before the next call. */
void *ht_iterate(hashtable_it *it, char **key);

typedef struct nHentry {
    uint64_t key;
    void *value;
    struct nHentry *next;
} nHentry;

typedef struct nHtable {
    int size;
    nHentry **table;
} nHtable;

typedef struct nHtable_it {
    nHtable *tab;
    nHentry *e;
    int listn;
} nHtable_it;

/* The same operations with numeric keys; a key's bucket is the key modulo the
 * size. nht_create gives null for a size below 1; nht_iterate gives the key 0
 * at the end. */
nHtable *nht_create(int size);
void nht_set(nHtable *tab, uint64_t key, void *value);
void *nht_get(nHtable *tab, uint64_t key);
void *nht_rm(nHtable *tab, uint64_t key);
void nht_destroy(nHtable *tab, void (*fn)(void *));
void nht_start_iterate(nHtable *tab, nHtable_it *it);
void *nht_iterate(nHtable_it *it, uint64_t *key);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace vorn {
/* The bucket of `key` in a hashtable of `size` buckets. */
int hashtableBucket(const char *key, int size);
}  // namespace vorn
#endif

#endif
