// The channel table behind the library's channel numbers, and the message
// buffers that queue up on channels.
#include "core/chantable.h"

#include <cstdlib>

#include "vorn/error.h"

namespace {

constexpr int LIMIT_UNKNOWN_SLOTS = 32;

}  // namespace

extern "C" {

struct chanData *channels = nullptr;
int chanMaxSize = 0;
int chanIndex = 0;
int cherrno = 0;

int chanInit_(void)
{
    struct rlimit rl {};
    // rl starts zeroed, so rlim_cur has a defined value to pass on even when the call fails.
    bool known = getrlimit(RLIMIT_NOFILE, &rl) == 0;
    return vorn::chanInitSlots(vorn::chanTableSize(known, rl.rlim_cur));
}

Buffer *newBuf(void)
{
    auto *buf = static_cast<Buffer *>(std::calloc(1, sizeof(Buffer)));
    if (buf != nullptr) {
        buf->forw = buf;
        buf->back = buf;
    }
    return buf;
}

int chanAllocBuf_(Buffer **buf, int size)
{
    // A negative size skips the allocation and so takes the same error path as exhausted memory.
    Buffer *node = size >= 0 ? newBuf() : nullptr;
    char *data = nullptr;
    if (node != nullptr && size > 0) {
        data = static_cast<char *>(std::calloc(size, 1));
        if (data == nullptr) {
            std::free(node);
            node = nullptr;
        }
    }
    if (node == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    node->data = data;
    *buf = node;
    return 0;
}

void chanFreeBuf_(Buffer *buf)
{
    if (buf == nullptr || buf->stashed != 0)
        return;
    // Nothing is unlinked here: a buffer still in a queue must go through dequeue_ first, or its
    // neighbours keep pointers to freed memory.
    std::free(buf->data);
    std::free(buf);
}

int chanFreeStashedBuf_(Buffer *buf)
{
    if (buf == nullptr)
        return -1;
    buf->stashed = 0;
    chanFreeBuf_(buf);
    return 0;
}

void enqueueTail_(Buffer *node, Buffer *head)
{
    node->forw = head;
    node->back = head->back;
    // This must run before head->back is overwritten, as it reaches the old last node through it.
    // In an empty queue that node is head itself, so head->forw becomes node.
    head->back->forw = node;
    head->back = node;
}

void dequeue_(Buffer *node)
{
    node->back->forw = node->forw;
    node->forw->back = node->back;
    node->forw = node;
    node->back = node;
}

}  // extern "C"

namespace vorn {

int chanTableSize(bool known, rlim_t limit)
{
    if (!known)
        return LIMIT_UNKNOWN_SLOTS;
    // RLIM_INFINITY is the largest rlim_t, so the cap covers it too.
    if (limit > static_cast<rlim_t>(CHAN_MAX_SLOTS))
        return CHAN_MAX_SLOTS;
    return static_cast<int>(limit);
}

int chanInitSlots(int slots)
{
    if (channels != nullptr)
        return 0;
    // One slot at least, so that calloc has something to give.
    channels = static_cast<chanData *>(std::calloc(slots > 0 ? slots : 1, sizeof(chanData)));
    if (channels == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    // With slots 0 one record is allocated but the size stays 0, so chanTakeSlot refuses every
    // request.
    chanMaxSize = slots > 0 ? slots : 0;
    chanIndex = 0;
    return 0;
}

int chanTakeSlot()
{
    if (channels == nullptr) {
        vnerrno = VNERR_NO_CHAN;
        return -1;
    }
    // Only slots below chanIndex are searched: calloc leaves handle 0 in the untouched ones, which
    // does not read as free. With handles 5, -1, 7 and chanIndex 3, slot 1 is taken.
    int slot = 0;
    while (slot < chanIndex && channels[slot].handle != -1)
        slot++;
    if (slot == chanIndex) {
        // Full is tested before chanIndex moves, so it never passes the table.
        if (chanIndex == chanMaxSize) {
            vnerrno = VNERR_NO_CHAN;
            return -1;
        }
        chanIndex++;
    }
    chanData &ch = channels[slot];
    // The slot still counts as free until the caller stores a descriptor; another call before that
    // returns the same number.
    ch.handle = -1;
    ch.state = CH_FREE;
    ch.send = nullptr;
    ch.recv = nullptr;
    ch.chanerr = 0;
    return slot;
}

bool chanInRange(int chfd)
{
    // True does not mean that the slot is in use.
    return channels != nullptr && chfd >= 0 && chfd < chanMaxSize;
}

}  // namespace vorn
