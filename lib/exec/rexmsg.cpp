// Task messages: raw bytes to and from remote tasks over their host's
// connection, queued per task as they arrive, and the wait for a task
// message or a readable descriptor.
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "core/sockio.h"
#include "rexclient.h"
#include "rextables.h"
#include "vorn/error.h"

namespace {

// The descriptors select can watch here: the open-file limit, 1023 when the
// limit is above 1024.
int waitWidth()
{
    struct rlimit rl;
    long width = FD_SETSIZE;
    // An unlimited or unreadable limit leaves the width at FD_SETSIZE; a limit of 256 gives 256
    // and one of 4096 gives 1023. lsMsgWait_ refuses descriptors at or above the result, because
    // FD_SET past the end of the set would write outside it.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        width = static_cast<long>(rl.rlim_cur);
    if (width > FD_SETSIZE)
        width = FD_SETSIZE - 1;
    return static_cast<int>(width);
}

// The queue is a ring around its start entry, so it is empty when start's forward link leads back
// to start. A task without a queue counts as having no message.
bool hasMessage(const struct tid *t)
{
    return t->tMsgQ != nullptr && t->tMsgQ->start->forw != t->tMsgQ->start;
}

// Sends one task message (header and bytes in one write) and waits for its
// reply. A broken pipe runs onBrokenPipe and sets vnerrno 42.
template <typename OnBrokenPipe>
int sendTaskMessage(int s, int opcode, int reserved, const char *buffer, int len, OnBrokenPipe onBrokenPipe)
{
    if (len < 0 || (len > 0 && buffer == nullptr)) {
        vnerrno = VNERR_BAD_ARGS;
        return -1;
    }
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = static_cast<short>(opcode);
    currentSN = nextRequestSN_();
    hdr.refCode = static_cast<unsigned short>(currentSN);
    // ackReturnCode_ waits for the connection's current number, so the record must hold this
    // message's number before the reply is awaited.
    if (connRecord *rec = connRecordBySock_(s))
        rec->seqno = currentSN;
    hdr.length = static_cast<unsigned>(len);
    // The sequence number occupies refCode, so lsMsgSnd_ sends the task id here, while lsMsgSnd2_
    // sends 0. Incoming task messages differ: lsMsgWait_ takes their task id from refCode.
    hdr.reserved = static_cast<unsigned short>(reserved);
    std::vector<char> frame(VN_HEADER_LEN + static_cast<size_t>(len));
    if (!xdr_packVNHeader(frame.data(), &hdr))
        return -1;
    if (len > 0)
        memcpy(frame.data() + VN_HEADER_LEN, buffer, static_cast<size_t>(len));
    // Cleared so that a short write which sets no errno is not taken for a broken pipe left over
    // from an earlier call.
    errno = 0;
    if (b_write_fix(s, frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
        if (errno == EPIPE) {
            onBrokenPipe();
            vnerrno = VNERR_LOSTCON;
        }
        return -1;
    }
    if (ackReturnCode_(s) < 0)
        return -1;
    return len;
}

// Every task on s gets an I/O error message; the connection of host goes.
// Returns how many tasks were told.
int failConnection(int s, const char *host)
{
    int n = 0;
    int *ids = nullptr;
    if (tidSameConnection_(s, &n, &ids) < 0)
        return 0;
    VNHeader hdr;
    initVNHeader_(&hdr);
    int told = 0;
    // The messages are queued before the connection is dropped, because enqueueTaskMsg_ refuses
    // tasks that are no longer connected.
    for (int i = 0; i < n; i++)
        told += enqueueTaskMsg_(-1, ids[i], &hdr) == 0;
    free(ids);
    close(s);
    _lostconnection_(host);
    tid_lostconnection(s);
    return told;
}

}  // namespace

extern "C" {

int enqueueTaskMsg_(int s, int taskID, struct VNHeader *msgHdr)
{
    struct tid *t = tid_find(taskID);
    if (t == nullptr || t->tMsgQ == nullptr) {
        // The body is dropped so that the next header is read from its own
        // bytes.
        if (s >= 0)
            vorn::rexDiscardBody(s, msgHdr->length);
        return -1;
    }
    auto *msg = static_cast<lsTMsgHdr *>(calloc(1, sizeof(lsTMsgHdr)));
    if (msg == nullptr) {
        if (s >= 0)
            vorn::rexDiscardBody(s, msgHdr->length);
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    if (s < 0) {
        // calloc left len 0 and msgPtr null, and error and end-of-file messages stay that way, so
        // the length check in lsMsgRcv_ lets them through even for a buffer of 0 bytes.
        msg->type = LSTMSG_IOERR;
    } else if (msgHdr->reserved == 0 && msgHdr->length == 0) {
        msg->type = LSTMSG_EOF;
    } else {
        // An empty message with a non-zero reserved field also comes here and is queued as data of
        // length 0, not as end of file.
        const int got = vorn::rexReadBody(s, msgHdr->length, &msg->msgPtr);
        if (got < 0) {
            free(msg);
            vnerrno = got == -2 ? VNERR_MALLOC : VNERR_MSG_SYS;
            return -1;
        }
        msg->type = LSTMSG_DATA;
        msg->len = static_cast<int>(msgHdr->length);
    }
    // Once the append succeeds the queue holds the message and its body; until then this function
    // has to release them.
    if (lsQueueDataAppend_(msg, t->tMsgQ) < 0) {
        tMsgDestroy_(msg);
        return -1;
    }
    return 0;
}

int lsMsgSnd_(int taskid, char *buffer, int len, int)
try {
    struct tid *t = tid_find(taskid);
    if (t == nullptr)
        return -1;
    const int s = t->sock;
    // The broken-pipe step runs before any reply is read, so t is still the entry found above. The
    // entry stays in the table with sock -1, which lets lsMsgRcv_ hand out what was queued
    // earlier.
    return sendTaskMessage(s, EXE_NONEXE, taskid, buffer, len, [t, s] {
        close(s);
        t->sock = -1;
        _lostconnection_(t->host);
    });
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int lsMsgSnd2_(int *sock, int opcode, char *buffer, int len, int)
try {
    if (sock == nullptr || *sock < 0) {
        vnerrno = VNERR_LOSTCON;
        return -1;
    }
    const int s = *sock;
    return sendTaskMessage(s, opcode, 0, buffer, len, [sock, s] {
        vorn::rexDropSocket(s);
        *sock = -1;
    });
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Looks at the queue alone and reads nothing from the socket. Error and end-of-file messages count
// as ready too, with length 0.
int lsMsgRdy_(int taskid, int *msgLen)
{
    struct tid *t = tidFindIgnoreConn_(taskid);
    if (t == nullptr)
        return -1;
    if (!hasMessage(t))
        return 0;
    if (msgLen != nullptr)
        *msgLen = static_cast<lsTMsgHdr *>(t->tMsgQ->start->forw->data)->len;
    return 1;
}

// Takes the first queued message, or blocks in lsMsgWait_ until there is one and goes round again.
// The lookup ignores the connection's state, so messages queued before a connection was lost are
// still delivered.
int lsMsgRcv_(int taskid, char *buffer, int len, int)
try {
    for (;;) {
        struct tid *t = tidFindIgnoreConn_(taskid);
        if (t == nullptr)
            return -1;
        // End of file is reported once, as 0; a further call for the same task ends here.
        if (t->isEOF) {
            vnerrno = VNERR_RES_INVCHILD;
            return -1;
        }
        void *data = nullptr;
        if (t->tMsgQ != nullptr && lsQueueDequeueData_(t->tMsgQ, &data)) {
            auto *msg = static_cast<lsTMsgHdr *>(data);
            int rc;
            // A message is not cut to fit: 10 queued bytes against a len of 8 give -1, copy
            // nothing, and the message is destroyed below. lsMsgRdy_ tells the length beforehand.
            if (msg->len > len) {
                vnerrno = VNERR_MSG_SYS;
                rc = -1;
            } else if (msg->type == LSTMSG_IOERR) {
                vnerrno = VNERR_LOSTCON;
                rc = -1;
            } else if (msg->type == LSTMSG_EOF) {
                t->isEOF = 1;
                rc = 0;
            } else {
                if (msg->len > 0)
                    memcpy(buffer, msg->msgPtr, static_cast<size_t>(msg->len));
                rc = msg->len;
            }
            tMsgDestroy_(msg);
            return rc;
        }
        // The queue is drained and no connection can refill it, so the entry can go. Removing it
        // any earlier would lose messages.
        if (t->sock == -1) {
            tid_remove(taskid);
            vnerrno = VNERR_LOSTCON;
            return -1;
        }
        int ready = 0;
        int id = taskid;
        if (lsMsgWait_(1, &id, &ready, 0, nullptr, nullptr, nullptr, nullptr, 0) < 0)
            return -1;
        // The wait can drop connections and change the task table, so the entry is looked up again
        // instead of reusing t.
        t = tidFindIgnoreConn_(taskid);
        if (t == nullptr || !hasMessage(t))
            return -1;
    }
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Each round first counts tasks with queued messages; only when there are none does it select,
// then read one header from each readable task socket. A time-out also returns 0, so callers must
// tell it by the counts.
int lsMsgWait_(int inTidCnt, int *tidArray, int *rdyTidCnt, int inFdCnt, int *fdArray, int *rdyFdCnt,
               int *outFdArray, struct timeval *timeout, int)
try {
    if ((rdyTidCnt == nullptr && rdyFdCnt == nullptr) || (tidArray == nullptr && fdArray == nullptr)
        || (inTidCnt == 0 && inFdCnt == 0))
        return 0;
    if (outFdArray != nullptr) {
        for (int i = 0; i < inFdCnt; i++)
            outFdArray[i] = -1;
    }
    const int width = waitWidth();
    for (;;) {
        if (rdyTidCnt != nullptr)
            *rdyTidCnt = 0;
        if (rdyFdCnt != nullptr)
            *rdyFdCnt = 0;
        // select overwrites the set with its result, so it is rebuilt for each round.
        fd_set rset;
        FD_ZERO(&rset);
        bool any = false;
        for (int i = 0; fdArray != nullptr && i < inFdCnt; i++) {
            if (fdArray[i] < 0 || fdArray[i] >= width) {
                vnerrno = VNERR_BAD_ARGS;
                return -1;
            }
            FD_SET(fdArray[i], &rset);
            any = true;
        }
        int queued = 0;
        for (int i = 0; tidArray != nullptr && i < inTidCnt; i++) {
            // A queued message is enough even when the connection is gone. A task without one must
            // still be connected, or the whole call fails, even if other tasks have messages
            // waiting.
            struct tid *t = tidFindIgnoreConn_(tidArray[i]);
            if (t != nullptr && hasMessage(t)) {
                queued++;
                continue;
            }
            t = tid_find(tidArray[i]);
            if (t == nullptr)
                return -1;
            if (t->sock < 0 || t->sock >= width) {
                vnerrno = VNERR_BAD_ARGS;
                return -1;
            }
            FD_SET(t->sock, &rset);
            any = true;
        }
        // Queued messages are reported without a select, so the descriptors go unexamined: two of
        // three tasks with messages give *rdyTidCnt 2 and *rdyFdCnt 0.
        if (queued > 0) {
            if (rdyTidCnt != nullptr)
                *rdyTidCnt = queued;
            return 0;
        }
        if (!any)
            return 0;

        timeval left;
        timeval *wait = nullptr;
        // select may write the remaining time into its argument, as Linux does, so it gets a copy.
        // A new round starts again from the caller's full value.
        if (timeout != nullptr) {
            left = *timeout;
            wait = &left;
        }
        int n;
        while ((n = select(width, &rset, nullptr, nullptr, wait)) < 0 && errno == EINTR) {
        }
        if (n < 0) {
            vnerrno = VNERR_SELECT_SYS;
            return -1;
        }
        // Whatever is ready is taken and counted even where the caller asked
        // for no count of it: a descriptor left readable would end the next
        // select at once, and the wait would spin instead of blocking.
        int readyFds = 0;
        for (int i = 0; fdArray != nullptr && i < inFdCnt; i++) {
            if (FD_ISSET(fdArray[i], &rset)) {
                // Results keep the positions of fdArray: with {5, 7} and only 7 readable,
                // outFdArray becomes {-1, 7} and the count is 1.
                if (outFdArray != nullptr)
                    outFdArray[i] = fdArray[i];
                readyFds++;
            }
        }
        if (rdyFdCnt != nullptr)
            *rdyFdCnt = readyFds;
        if (n == 0)
            return 0;
        int readyTids = 0;
        for (int i = 0; tidArray != nullptr && i < inTidCnt; i++) {
            struct tid *t = tidFindIgnoreConn_(tidArray[i]);
            if (t == nullptr)
                return -1;
            const int s = t->sock;
            if (s < 0 || !FD_ISSET(s, &rset))
                continue;
            // One header per readable socket per round: another task of
            // the same connection must not block reading after it.
            FD_CLR(s, &rset);
            VNHeader hdr;
            char buf[VN_HEADER_LEN];
            XDR xdrs;
            xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
            const int cc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, &hdr);
            xdr_destroy(&xdrs);
            if (cc < 0) {
                const std::string host = t->host != nullptr ? t->host : "";
                readyTids += failConnection(s, host.c_str());
            } else if (hdr.opCode == EXE_NONEXE) {
                // A message for a task that is gone readies nobody.
                readyTids += enqueueTaskMsg_(s, hdr.refCode, &hdr) == 0;
            } else if (ackAsyncReturnCode_(s, &hdr) < 0) {
                // A reply to an asynchronous request readies no task; it is completed here, and
                // only a failure of that ends the wait.
                return -1;
            }
        }
        if (rdyTidCnt != nullptr)
            *rdyTidCnt = readyTids;
        // A round that brought only asynchronous replies or messages for vanished tasks has
        // nothing to report, so the wait goes on.
        if (readyTids > 0 || readyFds > 0)
            return 0;
    }
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

}  // extern "C"
