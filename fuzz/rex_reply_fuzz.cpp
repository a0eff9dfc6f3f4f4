// Feeds arbitrary bytes to what the remote-execution client decodes from an
// execution daemon. The first byte picks the target:
//   0: the reply stream of a connection, read as the client reads it while
//      it waits for a reply: headers, task messages for a known and unknown
//      tasks, replies completing a pending usage request (its body decoded as
//      a job usage), replies for no request;
//   1: one reply with its body read whatever it answers, decoded as a job
//      usage;
//   2 and up: one record codec (the second byte's low bits pick the version
//      of the gates), decoded and then released.
// The stream is written into one end of a socket pair whose writing end is
// then closed, so every read ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/sockio.h"
#include "core/xdr_shared.h"
#include "exec/rex_xdr.h"
#include "exec/rexclient.h"
#include "exec/rextables.h"

namespace {

const unsigned short kVersions[] = {VN_RELEASE_50,   VN_RELEASE_50 + 1, VN_RELEASE_920,      VN_RELEASE_920 + 1,
                                    VN_RELEASE_9210, VN_RELEASE_9221,   VN_RELEASE_9221 + 1, VN_PROTO_VERSION};

constexpr int kTask = 5;
constexpr int kPendingSeq = 200;
constexpr int kAwaitedSeq = 100;
constexpr int kMaxReplies = 64;

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    lsQueueInit_(&requestQ, lsReqCmp_, nullptr);
    initconntbl_();
    inithostsock_();
    connOkClearAll_();
}

// The pair's reading end with data already in it and the writer gone.
int streamOf(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    int buf = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    close(sv[1]);
    return sv[0];
}

void replyStream(const uint8_t *data, size_t size)
{
    const int s = streamOf(data, size);
    connected_("hostA", s, -1, kAwaitedSeq);
    tid_register(kTask, s, 0, "hostA", 1);
    jRusage ru{};
    LS_REQUEST_T *req = lsReqHandCreate_(kTask, kPendingSeq, s, &ru, rgetRusageCompletionHandler_, nullptr, nullptr);
    lsQueueDataAppend_(req, requestQ);
    for (int i = 0; i < kMaxReplies; i++) {
        VNHeader hdr;
        if (expectReturnCode_(s, kAwaitedSeq, &hdr) < 0)
            break;
    }
    // Only queued messages: an empty queue would wait on the socket.
    char buf[256];
    for (int i = 0; i < kMaxReplies && lsMsgRdy_(kTask, nullptr) > 0; i++)
        lsMsgRcv_(kTask, buf, sizeof buf, 0);
    tid_remove(kTask);
    tid_remove(kTask);
    lsReqFree_(req);
    freeJUsage(&ru);
    delhostbysock_(s);
    close(s);
}

void directReply(const uint8_t *data, size_t size)
{
    const int s = streamOf(data, size);
    VNHeader hdr;
    char *body = nullptr;
    if (ackReturnCode2_(s, &hdr, &body) == 0) {
        jRusage ru{};
        XDR xdrs;
        xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
        xdr_jRusage(&xdrs, &ru, &hdr);
        xdr_destroy(&xdrs);
        xdr_vnfree(vorn::codec<xdr_jRusage>, &ru, &hdr);
    }
    free(body);
    close(s);
}

template <typename T, auto F>
void decodeRecord(const uint8_t *data, size_t size, VNHeader *hdr)
{
    std::vector<char> buf(data, data + size);
    T rec{};
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    if (F(&xdrs, &rec, hdr))
        xdr_vnfree(vorn::codec<F>, &rec, hdr);
    xdr_destroy(&xdrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    setUp();
    const uint8_t target = data[0];
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.version = kVersions[data[1] % (sizeof kVersions / sizeof kVersions[0])];
    const uint8_t *rest = data + 2;
    const size_t n = size - 2;
    switch (target % 12) {
    case 0:
        replyStream(data + 1, size - 1);
        break;
    case 1:
        directReply(data + 1, size - 1);
        break;
    case 2:
        decodeRecord<exeBill, xdr_exeBill>(rest, n, &hdr);
        break;
    case 3:
        decodeRecord<exeSetenv, xdr_exeSetenv>(rest, n, &hdr);
        break;
    case 4:
        decodeRecord<exeStty, xdr_exeStty>(rest, n, &hdr);
        break;
    case 5:
        decodeRecord<ttStatus, xdr_ttStatus>(rest, n, &hdr);
        break;
    case 6:
        decodeRecord<rfiles, xdr_rffiles>(rest, n, &hdr);
        break;
    case 7:
        decodeRecord<ropenReq, xdr_ropenReq>(rest, n, &hdr);
        break;
    case 8:
        decodeRecord<resSshX, xdrTtSshXinfo>(rest, n, &hdr);
        break;
    case 9:
        decodeRecord<exeConnect, xdr_exeConnect>(rest, n, &hdr);
        break;
    case 10:
        decodeRecord<rlseekReq, xdr_rlseekReq>(rest, n, &hdr);
        break;
    default:
        decodeRecord<exeChdir, xdr_exeChdir>(rest, n, &hdr);
        break;
    }
    return 0;
}
