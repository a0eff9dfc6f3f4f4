// The common road of the scheduler queries and administration calls: who
// may see everything, how a request is framed, and how one answer is had
// from the scheduler or from its last snapshot.
#include "batch/schedquery.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "batch/schedconn.h"
#include "core/hostlist.h"
#include "core/identity.h"
#include "vorn/batch_error.h"
#include "vorn/log.h"
#include "vorn/params.h"
#include "vorn/yamlconf.h"

namespace vorn {

bool restrictedView()
{
    const char *envdir = getenv("VN_ENVDIR");
    vornConf *conf = vn_conf(envdir, 1, nullptr);
    const char *all = conf != nullptr ? conf->params.user_view_alljobs : nullptr;
    // Only the first letter counts, so "y" and "yes" both open the view while "Y" does not.
    // VN_LIMIT_VIEW counts as set even when its value is empty, because only the pointer is
    // tested.
    if (all != nullptr && all[0] == 'y' && genParams_[VN_LIMIT_VIEW].paramValue == nullptr)
        return false;
    return amIAdmin() != 1;
}

void InfoRequest::clear()
{
    options = 0;
    numNames = 0;
    entries.clear();
    resReq.clear();
    user.clear();
    ptrs_.clear();
}

infoReq *InfoRequest::record()
{
    // The pointers are rebuilt on each call because growing entries can move the strings and leave
    // older pointers dangling.
    ptrs_.clear();
    for (std::string &e : entries)
        ptrs_.push_back(e.data());
    req_.options = options;
    // With 2 names and 1 extra item, names holds 3 pointers while numNames stays 2, so the extra
    // item is found at index 2.
    req_.numNames = numNames;
    req_.names = ptrs_.empty() ? nullptr : ptrs_.data();
    req_.resReq = resReq.data();
    req_.auth_user = user.data();
    return &req_;
}

bool encodeRequest(int opCode, void *data, vnXdrCodec codec, struct vnAuth *auth, size_t cap,
                   std::vector<char> &out)
{
    out.assign(cap, '\0');
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = static_cast<unsigned short>(opCode);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), static_cast<u_int>(cap), XDR_ENCODE);
    const bool ok = xdr_encodeMsg(&xdrs, data, &hdr, codec, 0, auth);
    // The position has to be read before xdr_destroy ends the stream. It cuts the buffer from cap
    // to the bytes really written; a failed encoding leaves out empty.
    out.resize(ok ? XDR_GETPOS(&xdrs) : 0);
    xdr_destroy(&xdrs);
    if (!ok)
        vnserrno = SE_XDR;
    return ok;
}

bool askSched(std::vector<char> &request, const char *snapshot, const char *clusterName, SchedReply &reply,
              bool timed)
{
    // Lets one SchedReply serve several exchanges; the null keeps its destructor from freeing the
    // old body twice if the next read stores nothing.
    free(reply.body);
    reply.body = nullptr;
    if (snapshot != nullptr) {
        int fd = -1;
        // The request plays no part on this path, so narrowing the answer is left to the filters.
        reply.length = readEstream(snapshot, &reply.body, &reply.hdr, &fd);
        if (fd >= 0)
            close(fd);
        return reply.length >= 0;
    }
    const auto start = std::chrono::steady_clock::now();
    reply.length = callSched(clusterName, request.data(), static_cast<int>(request.size()), &reply.body,
                             &reply.hdr, nullptr, nullptr, nullptr);
    // The time spans all tries made inside callSched, and a failed exchange is logged too.
    if (timed && timinglevel >= 1) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "callSched", static_cast<int>(ms.count()));
    }
    return reply.length >= 0;
}

bool decodeReply(SchedReply &reply, void *record, vnXdrCodec codec)
{
    XDR xdrs;
    // A missing body is given size 0, since a length of -1 would turn into a huge unsigned size.
    xdrmem_create(&xdrs, reply.body, static_cast<u_int>(reply.body != nullptr ? reply.length : 0), XDR_DECODE);
    // The reply code stays in vnserrno unless decoding fails; only a decoder
    // out of memory tells its own number.
    const int code = vnserrno;
    // Cleared so that an earlier SE_NO_MEM is not taken for the decoder's own.
    vnserrno = 0;
    const bool ok = codec(&xdrs, record, &reply.hdr, nullptr);
    xdr_destroy(&xdrs);
    if (ok)
        vnserrno = code;
    else if (vnserrno != SE_NO_MEM)
        vnserrno = SE_XDR;
    return ok;
}

bool listAdmits(const char *list, const char *item)
{
    if (list == nullptr || list[0] == '\0' || list[0] == ' ')
        return true;
    int n = 0;
    char **words = expandCompactHost(list, &n);
    for (int i = 0; words != nullptr && i < n; i++) {
        // A null item matches no word, though an open list has already admitted it above.
        if (item != nullptr && strcmp(words[i], item) == 0)
            return true;
    }
    // Also reached when the expansion yields null, so such a list admits nobody.
    return false;
}

}  // namespace vorn
