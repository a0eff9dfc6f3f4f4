/* The process-wide channel table, the channel layer's own error number and
 * the message buffers that make up the channels' send and receive queues.
 * Library-internal. */
#ifndef VORN_CORE_CHANTABLE_H
#define VORN_CORE_CHANTABLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* A message buffer that is also a node of a circular doubly linked queue; a
 * queue is a head node whose links point to itself while it is empty. `data`
 * belongs to the buffer; `pos` counts the bytes already sent or received,
 * `len` the total; while `stashed` is non-zero chanFreeBuf_ leaves the buffer
 * alone. */
typedef struct Buffer {
    struct Buffer *forw;
    struct Buffer *back;
    char *data;
    int pos;
    int len;
    int stashed;
} Buffer;

enum chanType {
    CH_TYPE_UDP = 0,
    CH_TYPE_TCP = 1,
    CH_TYPE_LOCAL = 2,
    CH_TYPE_PASSIVE = 3,
    CH_TYPE_NAMEDPIPE = 4
};

enum chanState {
    CH_FREE = 0,
    CH_DISC = 1,
    CH_PRECONN = 2,
    CH_CONN = 3,
    CH_WAIT = 4,
    CH_INACTIVE = 5
};

/* One channel. `handle` -1 marks a free slot. `chanerr` is the poll engine's
 * error for the channel, `revents` the event bits it leaves (0x1 message or
 * input ready, 0x4 output possible, 0x8 exception). `send` and `recv` are the
 * queue heads, null for a channel without queues. */
struct chanData {
    int handle;
    enum chanType type;
    enum chanState state;
    enum chanState prestate;
    int chanerr;
    Buffer *send;
    Buffer *recv;
    int revents;
};

/* The table: `chanMaxSize` slots, null until chanInit_ has created it. A
 * channel number is a slot index. `chanIndex` is one more than the highest
 * slot ever handed out and never exceeds `chanMaxSize`. */
extern struct chanData *channels;
extern int chanMaxSize;
extern int chanIndex;

/* The channel layer's error number for its queue operations: 2 closed or
 * still connecting, 3 a non-blocking connect failed, 5 no free slot, 8 number
 * out of range, 9 no descriptor, 10 receive queue empty. */
extern int cherrno;

/* Creates the table on the first call, with one slot per file the process may
 * open (32 when the limit cannot be read; at most 65536, which also stands for
 * no limit); later calls keep it as it is. 0, or -1 (vnerrno 23) when it
 * cannot be allocated: every channel operation then refuses. */
int chanInit_(void);

/* A new empty queue node (links to itself, no data, counts 0), or null. */
Buffer *newBuf(void);
/* A new node with `size` zeroed data bytes in `*buf`; the caller sets `len`.
 * 0, or -1 (vnerrno 23) when memory runs out or size is negative. */
int chanAllocBuf_(Buffer **buf, int size);
/* Frees the buffer and its data, unless it is stashed. Null does nothing. */
void chanFreeBuf_(Buffer *buf);
/* Clears `stashed` and frees the buffer and its data: 0, or -1 for null. */
int chanFreeStashedBuf_(Buffer *buf);
/* Links `node` at the back of the queue `head`. */
void enqueueTail_(Buffer *node, Buffer *head);
/* Unlinks `node` from its queue; it is left as a queue of its own. */
void dequeue_(Buffer *node);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <sys/resource.h>

namespace vorn {

/* The largest channel table, also used when the open-file limit is
 * unlimited: the poll engine sizes its arrays by the table. */
constexpr int CHAN_MAX_SLOTS = 65536;

/* The number of slots for a soft open-file limit (`known` false when the
 * limit could not be read). */
int chanTableSize(bool known, rlim_t limit);

/* Creates the table with `slots` slots unless it exists (chanInit_ with the
 * size chosen). 0 or -1 (vnerrno 23). */
int chanInitSlots(int slots);

/* Takes a free slot: the lowest free one below chanIndex, else the slot at
 * chanIndex. The slot is reset (descriptor -1, CH_FREE, no queues, no error).
 * Returns its number, or -1 with vnerrno 79 when the table is full or does
 * not exist; a caller with its own error number (chanOpen_: cherrno 5) sets
 * that too. */
int chanTakeSlot();

/* Whether `chfd` names a slot of an existing table. A caller that gets false
 * reports its own error (vnerrno 80 or 81, cherrno 8). */
bool chanInRange(int chfd);

}  // namespace vorn
#endif

#endif
