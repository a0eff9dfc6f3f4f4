// What the scheduler queries and administration calls share: the restricted
// view, the request under construction, one exchange with the scheduler or
// its snapshot file, and the estream filters. Library-internal.
#ifndef VORN_BATCH_SCHEDQUERY_H
#define VORN_BATCH_SCHEDQUERY_H

#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/xdr_frame.h"
#include "vorn/batch_error.h"
#include "vorn/batch_records.h"
#include "vorn/vnsched.h"

extern "C" {

// Request codes these calls send.
#define BATCH_HOST_INFO 5
#define BATCH_QUE_INFO 6
#define VN_UGRP_CREATE 96
#define VN_UGRP_DELETE 97
#define VN_UGRP_ADMIN 98
#define VN_UGRP_GRPLIMIT 99
#define VN_UGRP_ULIMIT 100
#define VN_UGRP_ADDMEMBER 101
#define VN_UGRP_DELMEMBER 102
#define VN_USER_LIMIT 103
#define VN_QUEUE_CREATE 115
#define VN_QUEUE_DELETE 116
#define VN_QUEUE_UPDATE 117
#define VN_UGRP_INFO 119
#define VN_USERONHOST_ALLOWED 120
#define VN_USER_PEND_LIMIT 121

// Hides the hosts of a snapshot answer that the request would not have got
// from the scheduler: hosts it does not name and, for a restricted request,
// hosts of no queue that admits the requesting user. The restricted case
// replaces the library-owned result of vnQueueInfo.
void filterHReply(struct infoReq *req, struct hostDataReply *reply);

// Hides the queues of a snapshot answer that the request would not have got:
// unnamed queues, and queues that do not admit the user item or use the host
// item.
void filterQReply(struct infoReq *req, struct queueInfoReply *reply);

// Sends one queue administration request (opCode 115, 116 or 117) for qp: 0
// or the scheduler's batch error number, also in vnserrno; 17 for a caller
// who is not a cluster administrator; -1 with vnserrno 58 when it cannot be
// encoded. A hostList in range form is replaced by a heap copy of its
// expanded form.
int configQueue(struct queueInfoEnt *qp, int opCode);

// Sends one user-group administration request with the caller's scheduler
// credentials: the scheduler's answer (also in vnserrno), 16 without
// credentials, -1 when it cannot be encoded (58) or sent.
int confUgrp(struct groupInfoEnt *ug, int opCode);

// 16 when the blank-separated members has no word or names group itself, 28
// when it is exactly "@system" and the system has no group named group, else
// 0.
int checkMembers(const char *members, const char *group);

// Non-zero when the scheduler reports group as a group taken from the
// system's group database.
int is_systemgroup(char *group);

}  // extern "C"

namespace vorn {

// Longest host or queue name a query accepts: 62 characters.
constexpr size_t MAX_QUERY_NAME = 62;

// True when this caller asks for the restricted view: not a cluster
// administrator (an administrator test that cannot be answered counts as
// not), unless user_view_alljobs begins with "y" while VN_LIMIT_VIEW is
// unset.
bool restrictedView();

// An infoReq with its own storage: numNames names, then the extra items.
struct InfoRequest {
    int options = 0;
    int numNames = 0;
    std::vector<std::string> entries;
    std::string resReq;
    std::string user;

    // Forgets names, items and texts.
    void clear();
    // The C record over this storage, valid until the next change.
    infoReq *record();

private:
    std::vector<char *> ptrs_;
    infoReq req_{};
};

// A scheduler's reply: its header and its body (malloc'd).
struct SchedReply {
    VNHeader hdr{};
    char *body = nullptr;
    int length = 0;

    SchedReply() = default;
    SchedReply(const SchedReply &) = delete;
    SchedReply &operator=(const SchedReply &) = delete;
    ~SchedReply() { free(body); }
};

// Frames data (through codec, behind auth when given) as request opCode in at
// most cap bytes into out. False with vnserrno 58 when it does not encode or
// fit.
bool encodeRequest(int opCode, void *data, vnXdrCodec codec, struct vnAuth *auth, size_t cap,
                   std::vector<char> &out);

// The reply to request: read from the snapshot file snapshot of the estream
// directory when snapshot is given, else asked of the scheduler (of the
// master of clusterName, when given). With timed, the exchange is logged at
// the timing level. False with vnserrno as the reader or connection layer
// left it.
bool askSched(std::vector<char> &request, const char *snapshot, const char *clusterName, SchedReply &reply,
              bool timed = false);

// Decodes the reply body into record: false with vnserrno 52 when the
// decoder ran out of memory, else 58.
bool decodeReply(SchedReply &reply, void *record, vnXdrCodec codec);

// Moves the records whose mark field lacks the hidden mark to the front of
// records, in order, and their number into *count; returns records. The
// hidden ones are swapped behind them, so the reply that owns the records
// still frees each exactly once, and no copy of a large reply is kept beside
// it. With no records, the storage of empty (one record, never null) stands
// in for them; null with vnserrno 52 when even that cannot be had.
template <typename T>
T *keepVisible(T *records, int n, int T::*mark, std::vector<T> &empty, int *count)
{
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (records[i].*mark & VN_HIDDEN_RECORD)
            continue;
        if (kept != i)
            std::swap(records[kept], records[i]);
        kept++;
    }
    *count = kept;
    if (records != nullptr && n > 0)
        return records;
    try {
        if (empty.empty())
            empty.resize(1);
    } catch (const std::bad_alloc &) {
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    return empty.data();
}

// True when item is one of the blank-separated words of list with its ranges
// expanded; a null or empty list, or one beginning with a blank, admits
// every item.
bool listAdmits(const char *list, const char *item);

}  // namespace vorn

#endif
