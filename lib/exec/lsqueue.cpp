// The generic queue the remote-execution client keeps its pending requests
// and its task messages in.
#include "lsqueue.h"

#include <cstdlib>

#include "vorn/error.h"

namespace {

// Keeps caller data in a circular doubly linked list whose sentinel makes linking and unlinking
// the same pointer work at the front, at the end or in an empty queue. The data functions wrap the
// data in a new entry and pass it to the entry functions, which link through linkBefore; taking
// out goes through lsQueueEntryRemove_. Dequeuing hands ownership to the caller, while the destroy
// functions give the data to the queue's destroy callback. lsQueueInit_ must come first, as the
// walks end on meeting the sentinel.
void linkBefore(lsQueueEntry *entry, lsQueueEntry *next)
{
    entry->forw = next;
    entry->back = next->back;
    next->back->forw = entry;
    next->back = entry;
}

lsQueueEntry *newEntry(void *data)
{
    auto *entry = static_cast<lsQueueEntry *>(calloc(1, sizeof(lsQueueEntry)));
    if (entry == nullptr) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    entry->data = data;
    return entry;
}

bool isEmpty(const lsQueue *queue)
{
    return queue->start->forw == queue->start;
}

}  // namespace

extern "C" {

int lsQueueInit_(struct lsQueue **queue, lsQueueCompare compare, lsQueueDestroy destroy)
{
    *queue = static_cast<lsQueue *>(calloc(1, sizeof(lsQueue)));
    if (*queue == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    (*queue)->start = static_cast<lsQueueEntry *>(calloc(1, sizeof(lsQueueEntry)));
    if ((*queue)->start == nullptr) {
        free(*queue);
        *queue = nullptr;
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    (*queue)->start->forw = (*queue)->start;
    (*queue)->start->back = (*queue)->start;
    (*queue)->compare = compare;
    (*queue)->destroy = destroy != nullptr ? destroy : free;
    return 0;
}

int lsQueueEntryAppend_(struct lsQueueEntry *entry, struct lsQueue *queue)
{
    // The sentinel closes the ring, so the place before it is the end of the queue.
    linkBefore(entry, queue->start);
    return 0;
}

int lsQueueEntryAddFront_(struct lsQueueEntry *entry, struct lsQueue *queue)
{
    linkBefore(entry, queue->start->forw);
    return 0;
}

int lsQueueDataAppend_(void *data, struct lsQueue *queue)
{
    lsQueueEntry *entry = newEntry(data);
    // Nothing was linked or destroyed on failure, so the data still belongs to the caller.
    if (entry == nullptr)
        return -1;
    return lsQueueEntryAppend_(entry, queue);
}

int lsQueueDataAddFront_(void *data, struct lsQueue *queue)
{
    lsQueueEntry *entry = newEntry(data);
    if (entry == nullptr)
        return -1;
    return lsQueueEntryAddFront_(entry, queue);
}

struct lsQueueEntry *lsQueueDequeue_(struct lsQueue *queue)
{
    if (queue == nullptr || isEmpty(queue))
        return nullptr;
    lsQueueEntry *entry = queue->start->forw;
    lsQueueEntryRemove_(entry);
    return entry;
}

int lsQueueDequeueData_(struct lsQueue *queue, void **data)
{
    lsQueueEntry *entry = lsQueueDequeue_(queue);
    if (entry == nullptr)
        return 0;
    *data = entry->data;
    // Just the entry is freed; the data now belongs to the caller and destroy is not called on it.
    free(entry);
    return 1;
}

void lsQueueEntryRemove_(struct lsQueueEntry *entry)
{
    // Null links mark an entry that is in no queue, so removing it twice, or destroying one
    // already dequeued, touches no neighbour.
    if (entry->forw != nullptr && entry->back != nullptr) {
        entry->back->forw = entry->forw;
        entry->forw->back = entry->back;
    }
    entry->forw = nullptr;
    entry->back = nullptr;
}

void lsQueueEntryDestroy_(struct lsQueueEntry *entry, struct lsQueue *queue)
{
    lsQueueEntryRemove_(entry);
    if (entry->data != nullptr)
        queue->destroy(entry->data);
    free(entry);
}

void lsQueueEntryDestroyAll_(struct lsQueue *queue)
{
    while (!isEmpty(queue))
        lsQueueEntryDestroy_(queue->start->forw, queue);
}

void lsQueueDestroy_(struct lsQueue *queue)
{
    if (queue == nullptr)
        return;
    lsQueueEntryDestroyAll_(queue);
    free(queue->start);
    free(queue);
}

void *lsQueueDataGet_(int index, struct lsQueue *queue)
{
    if (queue == nullptr || index < 0)
        return nullptr;
    for (lsQueueEntry *e = queue->start->forw; e != queue->start; e = e->forw) {
        if (index-- == 0)
            return e->data;
    }
    return nullptr;
}

struct lsQueueEntry *lsQueueSearch_(void *hint, void *value, struct lsQueue *queue)
{
    if (queue == nullptr || queue->compare == nullptr)
        return nullptr;
    for (lsQueueEntry *e = queue->start->forw; e != queue->start; e = e->forw) {
        if (queue->compare(value, e->data, hint) == 0)
            return e;
    }
    return nullptr;
}

void lsQueueSetAdd_(struct lsQueue *head1, struct lsQueue *head2,
                    int (*memberFunc)(struct lsQueueEntry *entry, struct lsQueue *queue))
{
    lsQueueEntry *next = nullptr;
    for (lsQueueEntry *e = head2->start->forw; e != head2->start; e = next) {
        // Taken before the entry is unlinked, because removal nulls forw and appending points it
        // into head1.
        next = e->forw;
        // head1 already holds the entries moved by earlier passes, so memberFunc can match against
        // those too.
        const bool member = memberFunc(e, head1) != 0;
        lsQueueEntryRemove_(e);
        if (!member)
            lsQueueEntryAppend_(e, head1);
    }
}

void lsQueueSort_(struct lsQueue *queue, void *hint)
{
    if (queue == nullptr || queue->compare == nullptr || isEmpty(queue))
        return;
    // Insertion sort: each entry moves back past every earlier entry that
    // compares above it, so equal entries keep their order.
    lsQueueEntry *e = queue->start->forw->forw;
    while (e != queue->start) {
        lsQueueEntry *next = e->forw;
        lsQueueEntry *pos = e->back;
        while (pos != queue->start && queue->compare(pos, e, hint) > 0)
            pos = pos->back;
        if (pos != e->back) {
            lsQueueEntryRemove_(e);
            // pos is the last entry not above e, or the sentinel when e belongs at the front. In 1
            // 3 2, the 2 passes 3, stops at 1 and is linked before 3.
            linkBefore(e, pos->forw);
        }
        e = next;
    }
}

void lsQueueIter_(struct lsQueue *queue, void (*func)(void *data, void *hdata), void *hdata)
{
    if (queue == nullptr)
        return;
    // The link is followed after func returns, so func must leave the current entry in the queue.
    for (lsQueueEntry *e = queue->start->forw; e != queue->start; e = e->forw)
        func(e->data, hdata);
}

}  // extern "C"
