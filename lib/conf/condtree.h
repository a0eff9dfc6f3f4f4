// The pieces the conditional reader builds its tree from: nodes, the linking
// rule that places a node after another, and the stack of node pointers that
// both building and reading use. Library-internal.
#ifndef VORN_CONF_CONDTREE_H
#define VORN_CONF_CONDTREE_H

#include "vorn/condconf.h"

extern "C" {

// A zeroed node owned by the caller, or null when memory runs out.
struct confNode *newNode(void);

// Links node after prev. After a condition not yet closed by its endif, the
// node starts the condition's branch that is open: the left one while prev
// has tag 0 and no left branch, else the right one when free. Otherwise (a
// text node, a closed condition, or both branches taken) it becomes prev's
// next node when that is free. 1, or 0 when no link was free (node not
// linked).
int linkNode(struct confNode *prev, struct confNode *node);

// A new empty stack with room for 5 nodes, or null when memory runs out.
struct pStack *initStack(void);

// Pushes node, doubling the stack when it is full: 0, or -1 for a null stack
// or when it cannot grow (logged).
int pushStack(struct pStack *stack, struct confNode *node);

// The top node, taken off the stack; null when the stack is empty or null.
struct confNode *popStack(struct pStack *stack);

// Releases the stack (not the nodes). Null does nothing.
void freeStack(struct pStack *stack);

}  // extern "C"

#endif
