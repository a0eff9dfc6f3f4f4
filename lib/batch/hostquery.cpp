// The batch view of the hosts: the host query, its snapshot filter, and the
// question whether a user may use a host.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/cedge.h"
#include "batch/schedconn.h"
#include "batch/schedquery.h"
#include "core/hashtable.h"
#include "core/hostlist.h"
#include "core/identity.h"
#include "core/lshooks.h"
#include "vorn/batch_error.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"
#include "vorn/vnsched.h"

namespace {

using vorn::InfoRequest;
using vorn::SchedReply;

// Longest resource requirement a host query carries.
constexpr size_t MAX_RESREQ = 4095;
// Buckets of the dictionary of hosts a restricted user may see.
constexpr int VISIBLE_HOST_BUCKETS = 1001;

// Shared by each vnHostInfoEx call, which clears it before filling it, so two calls must not
// overlap.
InfoRequest hostRequest;
hostDataReply hostReply{};
// What an answer without hosts points to.
std::vector<hostInfoEnt> noHosts;

// The own host's name, timed at the timing level; empty when it cannot be had.
std::string ownHostName()
{
    const auto start = std::chrono::steady_clock::now();
    const char *name = vnGetHostName();
    if (timinglevel >= 1) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "vnGetHostName", static_cast<int>(ms.count()));
    }
    // A null name becomes an empty string, because std::string must not be built from a null
    // pointer.
    return name != nullptr ? name : "";
}

// The host test of the snapshot filter: an empty or blank-led name list, or
// none, admits every host.
bool hostNamed(const infoReq *req, const char *host)
{
    // Only the first name decides this, so a list of "" and "hostA" still admits every host.
    if (req->names == nullptr || req->numNames == 0 || req->names[0] == nullptr || req->names[0][0] == '\0' ||
        req->names[0][0] == ' ')
        return true;
    for (int i = 0; i < req->numNames; i++) {
        if (req->names[i] != nullptr && strcmp(req->names[i], host) == 0)
            return true;
    }
    return false;
}

// The hosts of the queues that admit user, as the queue snapshot lists them,
// each word cut at its first "+" (a host's slot count).
hashtable *hostsOfUserQueues(char *user)
{
    // The table serves as a set: host names are the keys, and filterHReply only asks whether a key
    // is there.
    hashtable *visible = ht_create(VISIBLE_HOST_BUCKETS);
    if (visible == nullptr)
        return nullptr;
    int numQueues = 0;
    queueInfoEnt *queues = vnQueueInfo(nullptr, &numQueues, nullptr, user, ESTREAM_INFO | VN_INFO_PASS_THROUGH);
    // The value only has to be non-null for the lookup in filterHReply; static storage keeps its
    // address valid after the return.
    static char present[] = "";
    // A failed queue query adds nothing, and the empty table then hides every host from a
    // restricted user.
    for (int q = 0; queues != nullptr && q < numQueues; q++) {
        const char *list = queues[q].hostList;
        if (list == nullptr || list[0] == '\0' || list[0] == ' ')
            continue;
        int n = 0;
        char **words = expandCompactHost(list, &n);
        for (int i = 0; words != nullptr && i < n; i++) {
            std::string word = words[i];
            // "hostA+4" is cut at position 5 to "hostA"; without a "+", find gives npos and the
            // whole word stays.
            word = word.substr(0, word.find('+'));
            ht_set(visible, word.c_str(), present);
        }
    }
    return visible;
}

}  // namespace

extern "C" {

// Marks the hosts to leave out in attr and keeps the array as it is; the keepVisible call in
// vnHostInfoEx is handed that field afterwards.
void filterHReply(struct infoReq *req, struct hostDataReply *reply)
try {
    const bool restricted = (req->options & CHECK_USER) != 0;
    hashtable *visible = restricted ? hostsOfUserQueues(req->auth_user) : nullptr;
    for (int i = 0; i < reply->numHosts; i++) {
        hostInfoEnt &h = reply->hosts[i];
        const char *name = h.host != nullptr ? h.host : "";
        // A host must pass the name test and, for a restricted user, also be in the table; visible
        // is null and not consulted otherwise.
        if (!hostNamed(req, name) || (restricted && ht_get(visible, name) == nullptr))
            h.attr |= VN_HIDDEN_RECORD;
    }
    ht_free(visible);
} catch (const std::exception &) {
    vorn::noteMemoryFailure(vnserrno, SE_NO_MEM);
}

// On entry *numHosts is the number of names; on return it is the number of hosts or, with
// SE_BAD_HOST, the index of the refused name. Failures return null.
struct hostInfoEnt *vnHostInfoEx(char **hosts, int *numHosts, char *resReq, int options)
try {
    // The flag is added whatever options the caller passed, so a restricted user cannot leave it
    // out.
    if (vorn::restrictedView())
        options |= CHECK_USER;
    // Null hosts is valid with a count of 0, which names no host, or 1, which means the own host;
    // a larger count would have no names to read.
    if (numHosts == nullptr || *numHosts < 0 || (hosts == nullptr && *numHosts > 1)) {
        vnserrno = SE_BAD_ARG;
        return nullptr;
    }
    // The count is saved first because *numHosts is then zeroed, so that the early failures below
    // report no hosts.
    const int count = *numHosts;
    *numHosts = 0;

    hostRequest.clear();
    char user[1024];
    if (getUser(user, sizeof user) != 0) {
        vnserrno = SE_NO_USER;
        return nullptr;
    }

    const char *clusterName = nullptr;
    if (count == 0) {
        if (resReq != nullptr) {
            options |= CHECK_HOST;
            // numNames is not raised here, unlike in the branches below, so the own host travels
            // as an extra entry and not as a counted name.
            hostRequest.entries.push_back(ownHostName());
        }
    } else if (hosts == nullptr) {
        hostRequest.entries.push_back(ownHostName());
        hostRequest.numNames = 1;
    } else {
        for (int i = 0; i < count; i++) {
            // If the third name is null or too long, *numHosts becomes 2.
            if (hosts[i] == nullptr || strlen(hosts[i]) > vorn::MAX_QUERY_NAME) {
                hostRequest.clear();
                vnserrno = SE_BAD_HOST;
                *numHosts = i;
                return nullptr;
            }
            if (vorn::lsClusterNameCmp(hosts[i])) {
                // The cluster's master answers for all of its hosts.
                clusterName = hosts[i];
                // Names gathered so far are dropped, and those after the cluster name are neither
                // checked nor sent.
                hostRequest.entries.clear();
                hostRequest.numNames = 0;
                break;
            }
            hostRequest.entries.emplace_back(hosts[i]);
            hostRequest.numNames++;
        }
    }
    // The restricted view's item is empty: the scheduler goes by auth_user.
    if (options & CHECK_USER)
        hostRequest.entries.emplace_back();

    // A requirement of exactly 4095 characters still passes.
    if (resReq != nullptr && strlen(resReq) > MAX_RESREQ) {
        vnserrno = SE_BAD_RESREQ;
        return nullptr;
    }
    if (resReq != nullptr) {
        hostRequest.resReq = resReq;
        options |= SORT_HOST;
    }
    hostRequest.user = user;
    // Stored only now, since CHECK_USER, CHECK_HOST and SORT_HOST may have been added on the way.
    hostRequest.options = options;

    infoReq *req = hostRequest.record();
    // At least one name is counted, so a request without entries or requirement gets 72 + 132 =
    // 204 as its size.
    const size_t names = std::max<size_t>(hostRequest.entries.size(), 1);
    std::vector<char> request;
    if (!vorn::encodeRequest(BATCH_HOST_INFO, req, vorn::codec<xdr_infoReq>, nullptr,
                             72 * names + hostRequest.resReq.size() + 132, request))
        return nullptr;

    SchedReply reply;
    if (!vorn::askSched(request, (options & ESTREAM_INFO) ? "hosts.bin" : nullptr, clusterName, reply, true))
        return nullptr;

    vnserrno = reply.hdr.opCode;
    // SE_BAD_HOST goes on to the decode, because the index of the refused host is in the reply
    // body.
    if (vnserrno != 0 && vnserrno != SE_BAD_HOST)
        return nullptr;
    if (!vorn::decodeReply(reply, &hostReply, vorn::codec<xdr_hostDataReply>))
        return nullptr;
    if (vnserrno == SE_BAD_HOST) {
        *numHosts = hostReply.invalidHost;
        return nullptr;
    }

    // This has to run before keepVisible, and while hostRequest still holds the names that req
    // refers to.
    if (options & ESTREAM_INFO)
        filterHReply(req, &hostReply);

    return vorn::keepVisible(hostReply.hosts, hostReply.numHosts, &hostInfoEnt::attr, noHosts, numHosts);
} catch (const std::exception &) {
    hostRequest.clear();
    return vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM);
}

struct hostInfoEnt *vnHostInfo(char **hosts, int *numHosts)
{
    return vnHostInfoEx(hosts, numHosts, nullptr, 0);
}

// Returns 1 for an administrator, otherwise the scheduler's answer; 0 stands for a refusal,
// missing arguments and a failed exchange alike.
int vnUserOnHostAllowed(char *username, char *hostname, char *from)
try {
    if (username == nullptr || username[0] == '\0' || hostname == nullptr || hostname[0] == '\0')
        return 0;
    if (isUserAdmin(username) == 1)
        return 1;
    // Replaces a value already set, and the setting stays in the process environment after the
    // call.
    setenv("VN_NTRIES", "1", 1);

    // A local request leaves hostRequest untouched. The fields are reused: the single entry
    // carries from, and resReq carries the host name.
    InfoRequest ask;
    ask.entries.emplace_back(from != nullptr ? from : "");
    ask.numNames = 1;
    ask.resReq = hostname;
    ask.user = username;
    std::vector<char> request;
    if (!vorn::encodeRequest(VN_USERONHOST_ALLOWED, ask.record(), vorn::codec<xdr_infoReq>, nullptr, 16384,
                             request))
        return 0;
    SchedReply reply;
    if (!vorn::askSched(request, nullptr, nullptr, reply))
        return 0;
    vnserrno = reply.hdr.opCode;
    // The answer is in the reply header's refCode, so no body is decoded.
    return vnserrno == 0 ? reply.hdr.refCode : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0, vnserrno, SE_NO_MEM);
}

}  // extern "C"
