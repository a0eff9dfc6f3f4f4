/* A tree of named nodes holding caller pointers, walked in pre-order.
 * Library-internal. */
#ifndef VORN_CORE_NAMETREE_H
#define VORN_CORE_NAMETREE_H

#include "core/hashtable.h"
#include "core/lists.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A node: the caller's data, an owned name, the previous (`left`) and next
 * (`right`) sibling, the parent and the first child. */
typedef struct tNode {
    void *data;
    char *name;
    struct tNode *left;
    struct tNode *right;
    struct tNode *parent;
    struct tNode *child;
} tNode;

/* A tree: its owned name ("/" and the name given at creation), an empty node
 * table of 65536 buckets, the root (named "/", no data) and an empty leaf
 * list. */
typedef struct tTop {
    char *name;
    hashtable *node_tab;
    tNode *root;
    slist *leafs;
} tTop;

/* A new tree; null when any part cannot be allocated. A null name counts as
 * an empty one. */
tTop *tr_init(const char *name);
/* Makes `child` the first child of `parent`; returns the child, or null when
 * either is null. */
tNode *tr_add_child(tNode *parent, tNode *child);
/* Unlinks the node from its siblings (a first child hands its place to its
 * right sibling); the node keeps its own links and children. Returns it. */
tNode *tr_rm_node(tNode *node);
/* The next node in pre-order, or null at the end or for null. */
tNode *tr_next_node(tNode *node);
/* Walks in pre-order from `node`, going on to its right siblings and their
 * subtrees, calling `fn(node, tree)` at each node (its result ignored). With
 * a function, the walk ends with one more call `fn(NULL, NULL)` whose result
 * is the walk's result; without one the result is 0. -1 for a null tree or
 * node, or when memory runs out. */
int tr_walk_node(tTop *tree, tNode *node, int (*fn)(tNode *, tTop *));
/* tr_walk_node from the root; -1 for a null tree. */
int tr_walk(tTop *tree, int (*fn)(tNode *, tTop *));
/* Frees the node's name, calls `fn` on its data when given, frees the node.
 * The node's links are not looked at. */
void tr_free_node(tNode *node, void (*fn)(void *));
/* Frees the node's subtrees, child by child, then the node. */
void tr_destroy_node(tNode *node, void (*fn)(void *));
/* Frees every node from the root down (`fn`, when given, called once on each
 * node's data), the leaf list (not its data), the name, the node table and
 * the tree. Nothing happens for a null tree or one without root. */
void tr_destroy(tTop *tree, void (*fn)(void *));

#ifdef __cplusplus
}
#endif

#endif
