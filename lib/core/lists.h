/* Linked lists of caller pointers: `slist`, singly linked behind a counting
 * header, and `dlist`, circular and doubly linked around a counting sentinel.
 * Neither copies the caller's data. Library-internal. */
#ifndef VORN_CORE_LISTS_H
#define VORN_CORE_LISTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* One record is header and element: `num` counts the elements (header only),
 * `data` is the caller's pointer (null in the header). The data of an element
 * is never null: a walk stops at a null data pointer. */
typedef struct slist {
    int num;
    void *data;
    struct slist *next;
} slist;

/* A cursor: the next element. */
typedef struct slist_tr {
    slist *p;
} slist_tr;

/* A new empty list, or null when memory runs out. */
slist *slist_init(void);
/* Add an element at the front or at the back: 0, or -1 for a null list or
 * when memory runs out. */
int slist_addfirst(slist *l, void *data);
int slist_addlast(slist *l, void *data);
/* Remove the first or last element and return its data; null for a null or
 * empty list. */
void *slist_rmfirst(slist *l);
void *slist_rmlast(slist *l);
/* Removes the first element, from the front, whose data is `data` and
 * returns it; null when none has it or the list is null or empty. */
void *slist_rm(slist *l, void *data);
/* A new list holding, in the same order, a fresh copy of the first `entsize`
 * bytes of each element's data; the copies belong to the caller (free them
 * with slist_destroy_free(copy, free)). Null for a null list, a negative
 * size, or when memory runs out (nothing of the copy is left behind). */
slist *slist_dup(slist *l, int entsize);
/* Set the cursor on the first element; slist_walk then gives each element's
 * data in turn and null at the end. */
void slist_start_walk(slist *l, slist_tr *tr);
void *slist_walk(slist_tr *tr);
/* Frees every element, calling `fn` on each non-null data when given, then
 * the header. Null does nothing. */
void slist_destroy_free(slist *l, void (*fn)(void *));
/* slist_destroy_free without a function: the data is left to the caller. */
void slist_destroy(slist *l);

/* One record is sentinel and element: `num` counts the elements (sentinel
 * only), `data` is the caller's pointer. An empty list is a sentinel whose
 * links point to itself. */
typedef struct dlist {
    struct dlist *next;
    struct dlist *prev;
    int num;
    void *data;
} dlist;

/* A cursor: the list and the element last handed out (the sentinel at the
 * start). */
typedef struct dlist_tr {
    dlist *l;
    dlist *p;
} dlist_tr;

/* A new empty list, or null when memory runs out. */
dlist *dlist_init(void);
/* 1 for a null or empty list, else 0. */
int is_dlist_empty(dlist *l);
/* Add an element after or before the sentinel, or just before the element
 * `ent`; the new count, or -1 (list unchanged) for a null list or when memory
 * runs out. */
int dlist_addfirst(dlist *l, void *data);
int dlist_addlast(dlist *l, void *data);
int dlist_add_ent_front(dlist *l, dlist *ent, void *data);
/* Unlinks and frees the element `ent` of the list and returns its data; null
 * when the list is empty. */
void *dlist_rm_ent(dlist *l, dlist *ent);
/* dlist_rm_ent of the first or last element; null for a null or empty
 * list. */
void *dlist_rmfirst(dlist *l);
void *dlist_rmlast(dlist *l);
/* Removes the first element, from the front, whose data is `data`: 0, or -1
 * when none has it or the list is null or empty. */
int dlist_find_rm(dlist *l, void *data);
/* Frees every element and the sentinel; the data is left to the caller. Null
 * does nothing. */
void dlist_destroy(dlist *l);
/* Set the cursor on the sentinel; the walks then give the next (forward) or
 * previous (backward) element itself, and null on coming back to the
 * sentinel or for a null cursor. */
void dlist_start_walk(dlist *l, dlist_tr *tr);
dlist *dlist_walk_fw(dlist_tr *tr);
dlist *dlist_walk_bk(dlist_tr *tr);

#ifdef __cplusplus
}
#endif

#endif
