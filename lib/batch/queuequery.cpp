// The batch view of the queues: the queue query and its snapshot filter.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/cedge.h"
#include "batch/schedquery.h"
#include "core/identity.h"
#include "core/lshooks.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

namespace {

using vorn::InfoRequest;
using vorn::SchedReply;

// Longest user item of a queue query: 58 characters.
constexpr size_t MAX_USER_ITEM = 58;

// Shared by successive queries, like the reply below, so two threads must not run vnQueueInfo at
// the same time.
InfoRequest queueRequest;
// Starts zeroed because the first query releases it before anything has been decoded into it.
queueInfoReply queueReply{};
// What an answer without queues points to.
std::vector<queueInfoEnt> noQueues;

// Runs the reply's own codec in free mode, so the release follows the same fields as the decode.
// Free mode reads no stream, which is why a null buffer of length 0 will do.
void releaseQueueReply()
{
    XDR xdrs;
    xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
    xdr_queueInfoReply(&xdrs, &queueReply, nullptr);
    xdr_destroy(&xdrs);
}

// Looks only at the first numNames entries; the user and host items behind them are not queue
// names.
bool queueNamed(const infoReq *req, const char *queue)
{
    for (int i = 0; i < req->numNames; i++) {
        if (req->names[i] != nullptr && strcmp(req->names[i], queue) == 0)
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Sets VN_HIDDEN_RECORD on the queues that fail a test and leaves the array and its count alone. A
// queue must pass the name, user and host tests that apply.
void filterQReply(struct infoReq *req, struct queueInfoReply *reply)
{
    // With ALL_QUEUE the single name is the empty placeholder vnQueueInfo adds, and comparing
    // against it would hide each named queue.
    const bool byName = req->numNames > 0 && !(req->options & ALL_QUEUE);
    // The optional items follow the queue names, user before host. With numNames 2 and both
    // options set, the user is names[2] and the host names[3]; with CHECK_HOST alone the host is
    // names[2].
    int item = req->numNames;
    const char *user = (req->options & CHECK_USER) ? req->names[item++] : nullptr;
    const char *host = (req->options & CHECK_HOST) ? req->names[item] : nullptr;
    for (int i = 0; i < reply->numQueues; i++) {
        queueInfoEnt &q = reply->queues[i];
        const char *name = q.queue != nullptr ? q.queue : "";
        if ((byName && !queueNamed(req, name)) || (user != nullptr && !vorn::listAdmits(q.userList, user)) ||
            (host != nullptr && !vorn::listAdmits(q.hostList, host)))
            q.qAttrib |= VN_HIDDEN_RECORD;
    }
}

// Returned records live in the static reply and stay valid until the next call, which releases
// them even if it then fails on its arguments.
struct queueInfoEnt *vnQueueInfo(char **queues, int *numQueues, char *hosts, char *users, int options)
try {
    const bool restricted = vorn::restrictedView();
    releaseQueueReply();
    // A null queues is accepted with a count of 0, meaning all queues, or 1, meaning the default
    // queue.
    if (numQueues == nullptr || *numQueues < 0 || (queues == nullptr && *numQueues > 1)) {
        vnserrno = SE_BAD_ARG;
        return nullptr;
    }
    char user[1024];
    if (getUser(user, sizeof user) != 0) {
        vnserrno = SE_NO_USER;
        return nullptr;
    }
    queueRequest.clear();

    const char *clusterName = nullptr;
    const int count = *numQueues;
    if (count == 0 || queues == nullptr) {
        // The scheduler reads one empty name as "all" or "the default".
        options |= count == 0 ? ALL_QUEUE : DFT_QUEUE;
        queueRequest.entries.emplace_back();
        queueRequest.numNames = 1;
    } else {
        for (int i = 0; i < count; i++) {
            // The caller learns which name was refused from its index: if the third is null or too
            // long, *numQueues becomes 2.
            if (queues[i] == nullptr || strlen(queues[i]) > vorn::MAX_QUERY_NAME) {
                queueRequest.clear();
                vnserrno = SE_NO_QUEUE;
                *numQueues = i;
                return nullptr;
            }
            queueRequest.entries.emplace_back(queues[i]);
            queueRequest.numNames++;
        }
    }
    // In a restricted view the caller's own name takes the place of the users argument, which is
    // then ignored.
    if (restricted) {
        options |= CHECK_USER;
        queueRequest.entries.emplace_back(user);
    } else if (users != nullptr) {
        if (strlen(users) > MAX_USER_ITEM) {
            vnserrno = SE_BAD_USER;
            *numQueues = 0;
            return nullptr;
        }
        options |= CHECK_USER;
        queueRequest.entries.emplace_back(users);
    }
    if (hosts != nullptr) {
        // A cluster name picks the scheduler to ask and adds no host item to the request.
        if (vorn::lsClusterNameCmp(hosts)) {
            clusterName = hosts;
        } else {
            if (strlen(hosts) > vorn::MAX_QUERY_NAME) {
                vnserrno = SE_BAD_HOST;
                *numQueues = 0;
                return nullptr;
            }
            options |= CHECK_HOST;
            queueRequest.entries.emplace_back(hosts);
        }
    }
    queueRequest.user = user;
    queueRequest.options = options;

    // The record is built after the last entry is added. Queue names, user and host must go in
    // that order, because filterQReply finds the items by position.
    infoReq *req = queueRequest.record();
    size_t size = 16 + 4 * 4 + static_cast<size_t>(getXdrStrlen(user));
    for (const std::string &e : queueRequest.entries)
        size += static_cast<size_t>(getXdrStrlen(e.c_str()));
    std::vector<char> request;
    if (!vorn::encodeRequest(BATCH_QUE_INFO, req, vorn::codec<xdr_infoReq>, nullptr, size, request))
        return nullptr;

    SchedReply reply;
    // ESTREAM_INFO names a snapshot file for the answer, and the same option makes the code below
    // apply the filter itself.
    if (!vorn::askSched(request, (options & ESTREAM_INFO) ? "queues.bin" : nullptr, clusterName, reply))
        return nullptr;

    vnserrno = reply.hdr.opCode;
    // SE_NO_QUEUE goes on to the decoder because the index of the rejected name, invalidQueue,
    // travels in the reply body.
    if (vnserrno != 0 && vnserrno != SE_NO_QUEUE) {
        *numQueues = 0;
        return nullptr;
    }
    if (!vorn::decodeReply(reply, &queueReply, vorn::codec<xdr_queueInfoReply>)) {
        *numQueues = 0;
        return nullptr;
    }
    if (vnserrno == SE_NO_QUEUE) {
        *numQueues = queueReply.invalidQueue;
        return nullptr;
    }

    if (options & ESTREAM_INFO)
        filterQReply(req, &queueReply);

    return vorn::keepVisible(queueReply.queues, queueReply.numQueues, &queueInfoEnt::qAttrib, noQueues,
                             numQueues);
} catch (const std::exception &) {
    queueRequest.clear();
    return vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM);
}

}  // extern "C"
