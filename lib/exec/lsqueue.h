/* The generic queue: a circular doubly linked list with a sentinel entry,
 * an optional comparison for searches and a destroy function for the data
 * of the entries it frees. Library-internal. */
#ifndef VORN_EXEC_LSQUEUE_H
#define VORN_EXEC_LSQUEUE_H

extern "C" {

/* An entry that is in no queue has null links. */
struct lsQueueEntry {
    struct lsQueueEntry *forw;
    struct lsQueueEntry *back;
    void *data;
};

/* compare(value, data, hint) is 0 for a match; lsQueueSort_ calls it with two
 * entries and the hint instead. */
typedef int (*lsQueueCompare)(void *value, void *data, void *hint);
typedef void (*lsQueueDestroy)(void *data);

/* start is the sentinel: its forw is the front, its back the end. */
struct lsQueue {
    struct lsQueueEntry *start;
    lsQueueCompare compare;
    lsQueueDestroy destroy;
};

/* An empty queue; destroy null means free. 0, or -1 with *queue null and
 * vnerrno 23. */
int lsQueueInit_(struct lsQueue **queue, lsQueueCompare compare, lsQueueDestroy destroy);

/* Link an entry at the end or the front. 0. */
int lsQueueEntryAppend_(struct lsQueueEntry *entry, struct lsQueue *queue);
int lsQueueEntryAddFront_(struct lsQueueEntry *entry, struct lsQueue *queue);

/* A new entry for data at the end or the front: 0, or -1 with vnerrno 23. */
int lsQueueDataAppend_(void *data, struct lsQueue *queue);
int lsQueueDataAddFront_(void *data, struct lsQueue *queue);

/* Unlinks and returns the front entry; null for a null or empty queue. */
struct lsQueueEntry *lsQueueDequeue_(struct lsQueue *queue);

/* Dequeues the front entry, hands out its data and frees the entry: 1, or 0
 * when the queue is empty. */
int lsQueueDequeueData_(struct lsQueue *queue, void **data);

/* Unlinks the entry and clears its links. */
void lsQueueEntryRemove_(struct lsQueueEntry *entry);

/* Unlinks the entry when linked, passes non-null data to the queue's destroy
 * and frees the entry. */
void lsQueueEntryDestroy_(struct lsQueueEntry *entry, struct lsQueue *queue);

/* Destroys every entry; the queue stays, empty. */
void lsQueueEntryDestroyAll_(struct lsQueue *queue);

/* Destroys every entry, then the queue itself. Null does nothing. */
void lsQueueDestroy_(struct lsQueue *queue);

/* The data at the 0-based index from the front; null for a null queue, a
 * negative index or one past the end. */
void *lsQueueDataGet_(int index, struct lsQueue *queue);

/* The first entry from the front whose compare(value, data, hint) is 0; null
 * when none is, or when the queue has no comparison. */
struct lsQueueEntry *lsQueueSearch_(void *hint, void *value, struct lsQueue *queue);

/* Moves every entry of head2 to the end of head1, except those for which
 * memberFunc(entry, head1) is true: those are unlinked and dropped, neither
 * freed nor kept. head2 ends empty. */
void lsQueueSetAdd_(struct lsQueue *head1, struct lsQueue *head2,
                    int (*memberFunc)(struct lsQueueEntry *entry, struct lsQueue *queue));

/* Orders the queue so that compare(earlier, later, hint) is never above 0;
 * entries that compare equal keep their order. */
void lsQueueSort_(struct lsQueue *queue, void *hint);

/* Calls func with each entry's data and hdata, from the front. */
void lsQueueIter_(struct lsQueue *queue, void (*func)(void *data, void *hdata), void *hdata);

}  // extern "C"

#endif
