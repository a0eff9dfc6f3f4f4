// Codecs of the records that travel inside the frames of several protocols.
#include "core/xdr_shared.h"

#include "core/cedge.h"
#include "core/rusage.h"

#include <cstdlib>
#include <cstring>

namespace {

using vorn::codec;
using vorn::countFits;
using vorn::freeNull;
using vorn::versionAbove;
using vorn::xdrAllocArray;

// Options word that every encoded authentication record carries.
constexpr int kAuthOptions = 2;

// A counted byte string whose count word must equal len, held in *data: a
// decoder allocates len bytes (none for 0) and frees them again on failure.
bool_t countedBytes(XDR *xdrs, char **data, int len)
{
    // Free mode needs only the pointer, so it returns before len is looked at; the length in the
    // record plays no part in the release.
    if (xdrs->x_op == XDR_FREE) {
        freeNull(*data);
        return TRUE;
    }
    // Refused before the cast below, which would turn -1 into a count of 4294967295.
    if (len < 0)
        return FALSE;
    u_int count = static_cast<u_int>(len);
    if (xdrs->x_op == XDR_ENCODE)
        return xdr_bytes(xdrs, data, &count, count);
    *data = nullptr;
    if (!countFits(xdrs, len, 1))
        return FALSE;
    // For len 0 nothing is allocated and *data stays null. That is enough for xdr_bytes, which
    // then accepts a count word of 0 only and stores no bytes.
    if (len > 0 && (*data = static_cast<char *>(malloc(static_cast<size_t>(len)))) == nullptr)
        return FALSE;
    char *p = *data;
    // The limit passed to xdr_bytes stops a count word above len, and the comparison stops one
    // below it. With len 16 and a count word of 12 the read itself succeeds, then the comparison
    // fails and the buffer is freed.
    if (!xdr_bytes(xdrs, &p, &count, static_cast<u_int>(len)) || count != static_cast<u_int>(len)) {
        freeNull(*data);
        return FALSE;
    }
    return TRUE;
}

// Handles the union member that auth->kind selects, so kind must already be set. When decoding,
// xdr_vnAuth stores it just before calling this.
bool_t authCredential(XDR *xdrs, vnAuth *auth, VNHeader *hdr)
{
    switch (auth->kind) {
    case CLIENT_DCE:
        if (!xdr_int(xdrs, &auth->k.authToken.len))
            return FALSE;
        // The length travels twice, as its own int and as the count word of the bytes. A 5-byte
        // token takes 4 + 4 + 8 = 16 bytes, because XDR pads data to a multiple of 4.
        return countedBytes(xdrs, &auth->k.authToken.data, auth->k.authToken.len);
    case CLIENT_AUTH: {
        if (!xdr_int(xdrs, &auth->k.vnauth.len))
            return FALSE;
        int len = auth->k.vnauth.len;
        // The token is read straight into data, which this codec never allocates, so the length
        // must be within VN_AUTH_TOKEN_MAX before xdr_bytes may write there.
        if (len < 0 || len > VN_AUTH_TOKEN_MAX)
            return FALSE;
        // Nothing on this branch was allocated. Going on would make xdr_bytes free p, which is not
        // a heap block of its own.
        if (xdrs->x_op == XDR_FREE)
            return TRUE;
        char *p = auth->k.vnauth.data;
        u_int count = static_cast<u_int>(len);
        return xdr_bytes(xdrs, &p, &count, count) && count == static_cast<u_int>(len);
    }
    default:
        return xdr_arrayElement(xdrs, &auth->k.filler, hdr, codec<vorn::xdrIntRecord>, nullptr);
    }
}

// Frees every container id and the container array.
void freeContainers(jRusage *ru)
{
    // The ids are reached through the array, so they go first. The null test covers a count that
    // was decoded while the array was not.
    for (int i = 0; ru->containers != nullptr && i < ru->ncontainers; i++)
        freeNull(ru->containers[i].id);
    freeNull(ru->containers);
    ru->ncontainers = 0;
}

bool_t pidExtRecord(XDR *xdrs, pidExt *p, VNHeader *hdr)
{
    // The process id travels twice; a decoder keeps the second.
    if (!xdr_int(xdrs, &p->pid) || !xdr_int(xdrs, &p->pid) || !xdr_int(xdrs, &p->pgid)
        || !xdr_int(xdrs, &p->cputime) || !xdr_int(xdrs, &p->mem) || !xdr_int(xdrs, &p->swap)
        || !xdr_int(xdrs, &p->nthreads) || !xdr_int(xdrs, &p->diskread) || !xdr_int(xdrs, &p->diskwrite)
        || !xdr_int(xdrs, &p->gmem) || !vorn::xdrFixedString(xdrs, p->cmd, sizeof(p->cmd)))
        return FALSE;
    // The two times are on the wire only for headers that pass this version test. Sender and
    // receiver must decide it alike, or the next record is read from the wrong offset.
    if (versionAbove(hdr, VN_RELEASE_9221) && (!xdr_int(xdrs, &p->utime) || !xdr_int(xdrs, &p->stime)))
        return FALSE;
    return TRUE;
}

bool_t hostDetail(XDR *xdrs, pidHostExt *h, VNHeader *hdr)
{
    if (!xdr_var_string(xdrs, &h->hostname) || !xdr_int(xdrs, &h->nPids))
        return FALSE;
    // A host without processes ends here in both directions, so not even its GPU count follows on
    // the wire.
    if (h->nPids == 0)
        return TRUE;
    // nPids has just been read and sizes the array. If the allocation fails the count is reset, so
    // the record never announces entries that do not exist.
    if (xdrs->x_op == XDR_DECODE && !xdrAllocArray(xdrs, &h->pidExt, h->nPids)) {
        h->nPids = 0;
        return FALSE;
    }
    // This mainly guards encoding, where the count and the array are the caller's own.
    if (h->nPids < 0 || h->pidExt == nullptr)
        return FALSE;
    for (int i = 0; i < h->nPids; i++) {
        if (!pidExtRecord(xdrs, &h->pidExt[i], hdr))
            return FALSE;
    }
    if (!versionAbove(hdr, VN_RELEASE_9210))
        return TRUE;
    if (!xdr_int(xdrs, &h->ngpus))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE && !xdrAllocArray(xdrs, &h->gpuUsage, h->ngpus)) {
        h->ngpus = 0;
        return FALSE;
    }
    // A null array is acceptable with no GPUs, since the loop below then does not run.
    if (h->ngpus > 0 && h->gpuUsage == nullptr)
        return FALSE;
    for (int i = 0; i < h->ngpus; i++) {
        gpuUsage &g = h->gpuUsage[i];
        if (!xdr_int(xdrs, &g.gpuid) || !xdr_int(xdrs, &g.gut) || !xdr_int(xdrs, &g.gmaccess))
            return FALSE;
    }
    return TRUE;
}

// Codes count records of an array behind element size prefixes. A decoder
// allocates the array first; when an element fails it releases the array
// (through release) and the codec fails.
template <typename T>
bool_t prefixedArray(XDR *xdrs, T **arr, int *count, VNHeader *hdr, vnXdrCodec elem, void (*release)(T **, int *))
{
    // *count is an input even when decoding: the caller reads it from the stream first, because
    // the wire carries the count ahead of the elements.
    if (xdrs->x_op == XDR_DECODE && !xdrAllocArray(xdrs, arr, *count)) {
        *count = 0;
        return FALSE;
    }
    if (*count > 0 && *arr == nullptr)
        return FALSE;
    for (int i = 0; i < *count; i++) {
        if (!xdr_arrayElement(xdrs, &(*arr)[i], hdr, elem, nullptr)) {
            // Only a decoder owns the array at this point. When encoding, the array belongs to the
            // caller and must survive the failure.
            if (xdrs->x_op == XDR_DECODE)
                release(arr, count);
            return FALSE;
        }
    }
    return TRUE;
}

// For arrays whose elements own no memory, such as pidInfo and int. It is also the last step of
// releaseContainers.
template <typename T>
void releasePlain(T **arr, int *count)
{
    freeNull(*arr);
    *count = 0;
}

// Walks all *count entries, including those after the element that failed to decode, so ids not
// yet read have to be null.
void releaseContainers(containerInfo **arr, int *count)
{
    for (int i = 0; i < *count; i++)
        freeNull((*arr)[i].id);
    releasePlain(arr, count);
}

char debugHostName[64];

} // namespace

namespace vorn {

// Gives xdr_int the record signature, with a header it ignores, so that plain ints can pass
// through xdr_arrayElement like structures do.
bool_t xdrIntRecord(XDR *xdrs, int *value, VNHeader *)
{
    return xdr_int(xdrs, value);
}

} // namespace vorn

extern "C" {

bool_t xdr_vnAuth(XDR *xdrs, struct vnAuth *auth, struct VNHeader *hdr)
{
    int kind = auth->kind;
    if (!xdr_int(xdrs, &auth->uid) || !xdr_int(xdrs, &auth->gid)
        || !vorn::xdrFixedString(xdrs, auth->vnUserName, sizeof(auth->vnUserName)) || !xdr_int(xdrs, &kind))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        // The kind must be stored before authCredential runs, as that switches on it. Clearing the
        // DCE pointer here means that a failure while reading the token length leaves null and not
        // a stale address.
        auth->kind = static_cast<vnAuthKind>(kind);
        if (kind == CLIENT_DCE)
            auth->k.authToken.data = nullptr;
    }
    if (!authCredential(xdrs, auth, hdr))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE)
        auth->options = kAuthOptions;
    return xdr_int(xdrs, &auth->options);
}

int xdr_vnAuthSize(struct vnAuth *auth)
{
    if (auth == nullptr)
        return 0;
    // strnlen stops at the array's end, so a name that fills it without a terminator is still
    // measured correctly.
    int nameLen = static_cast<int>(strnlen(auth->vnUserName, sizeof(auth->vnUserName))) / 4 * 4;
    switch (auth->kind) {
    case CLIENT_DCE:
        // Both lengths are rounded down to a multiple of 4, and the constant has to cover the lost
        // remainders as well as the fixed words. A 6-character name with a 10-byte token gives 4 +
        // 48 + 8 = 60.
        return nameLen + 48 + auth->k.authToken.len / 4 * 4;
    case CLIENT_AUTH:
        return nameLen + 48 + auth->k.vnauth.len / 4 * 4;
    default:
        return nameLen + 44;
    }
}

bool_t xdr_pidInfo(XDR *xdrs, struct pidInfo *pinfo, struct VNHeader *)
{
    return xdr_int(xdrs, &pinfo->pid) && xdr_int(xdrs, &pinfo->ppid) && xdr_int(xdrs, &pinfo->pgid)
        && xdr_int(xdrs, &pinfo->jobid);
}

bool_t xdr_containerInfo(XDR *xdrs, struct containerInfo *cinfo, struct VNHeader *)
{
    return xdr_var_string(xdrs, &cinfo->id);
}

bool_t xdr_jRusage(XDR *xdrs, struct jRusage *ru, struct VNHeader *hdr)
try {
    // Handing over to freeJUsage makes the release independent of hdr, so the parts behind the
    // version tests are freed whatever version the header names.
    if (xdrs->x_op == XDR_FREE) {
        freeJUsage(ru);
        return TRUE;
    }
    // The record may arrive uninitialised. With these pointers null from the start, freeJUsage can
    // be called on it however early the decoding fails.
    if (xdrs->x_op == XDR_DECODE) {
        ru->pidInfo = nullptr;
        ru->pgid = nullptr;
        ru->containers = nullptr;
        ru->pidHostExt = nullptr;
        ru->npgids = ru->ncontainers = ru->nHosts = 0;
    }
    if (!xdr_int(xdrs, &ru->mem) || !xdr_int(xdrs, &ru->swap) || !xdr_int(xdrs, &ru->utime)
        || !xdr_int(xdrs, &ru->stime) || !xdr_int(xdrs, &ru->npids))
        return FALSE;
    if (!prefixedArray(xdrs, &ru->pidInfo, &ru->npids, hdr, codec<xdr_pidInfo>, releasePlain<pidInfo>))
        return FALSE;
    if (!xdr_int(xdrs, &ru->npgids)
        || !prefixedArray(xdrs, &ru->pgid, &ru->npgids, hdr, codec<vorn::xdrIntRecord>, releasePlain<int>))
        return FALSE;

    // When this block is skipped in decoding, containers stays null with a count of 0, while
    // nthreads, io and gmem keep the values the caller had in them.
    if (versionAbove(hdr, VN_RELEASE_50)) {
        if (!xdr_int(xdrs, &ru->nthreads) || !xdr_int(xdrs, &ru->ncontainers))
            return FALSE;
        if (!prefixedArray(xdrs, &ru->containers, &ru->ncontainers, hdr, codec<xdr_containerInfo>,
                           releaseContainers))
            return FALSE;
        if (!xdr_int(xdrs, &ru->io) || !xdr_int(xdrs, &ru->gmem))
            return FALSE;
    }
    if (!versionAbove(hdr, VN_RELEASE_920))
        return TRUE;

    // A message that ends before the host count carries no host details.
    if (!xdr_int(xdrs, &ru->nHosts)) {
        ru->nHosts = 0;
        ru->pidHostExt = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_DECODE && !xdrAllocArray(xdrs, &ru->pidHostExt, ru->nHosts)) {
        ru->nHosts = 0;
        return FALSE;
    }
    if (ru->nHosts > 0 && ru->pidHostExt == nullptr)
        return FALSE;
    // Hosts follow one another directly, without the element size prefix that prefixedArray
    // handles. If one fails, everything decoded so far stays in ru until free mode or freeJUsage
    // releases it.
    for (int i = 0; i < ru->nHosts; i++) {
        if (!hostDetail(xdrs, &ru->pidHostExt[i], hdr))
            return FALSE;
    }
    return TRUE;
} catch (const std::exception &) {
    // These functions have C linkage, so an exception is turned into a failed codec instead of
    // leaving the function.
    return vorn::memoryFailure(FALSE);
}

// Pointers are nulled and counts zeroed along the way, so a second call on the same record finds
// nothing left to free.
void freeJUsage(struct jRusage *ru)
{
    freeNull(ru->pidInfo);
    ru->npids = 0;
    freeNull(ru->pgid);
    ru->npgids = 0;
    freeContainers(ru);
    for (int i = 0; ru->pidHostExt != nullptr && i < ru->nHosts; i++) {
        pidHostExt &h = ru->pidHostExt[i];
        freeNull(h.hostname);
        freeNull(h.pidExt);
        freeNull(h.gpuUsage);
        h.nPids = h.ngpus = 0;
    }
    if (ru->nHosts != 0) {
        freeNull(ru->pidHostExt);
        ru->nHosts = 0;
    }
}

bool_t xdr_vnRusage(XDR *xdrs, struct vnRusage *ru, struct VNHeader *)
{
    double *fields[vorn::kRusageFields];
    // The order in which rusageFields fills the pointers is the wire order; changing it there
    // changes the protocol.
    vorn::rusageFields(ru, fields);
    for (double *f : fields) {
        if (!xdr_double(xdrs, f))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_vnLimit(XDR *xdrs, struct vnLimit *limit, struct VNHeader *)
{
    return xdr_u_int(xdrs, &limit->rlim_curl) && xdr_u_int(xdrs, &limit->rlim_curh)
        && xdr_u_int(xdrs, &limit->rlim_maxl) && xdr_u_int(xdrs, &limit->rlim_maxh);
}

bool_t xdr_lenData(XDR *xdrs, struct lenData *ld)
{
    if (xdrs->x_op == XDR_DECODE)
        ld->data = nullptr;
    if (!xdr_int(xdrs, &ld->len))
        return FALSE;
    // An empty block is just its 4-byte length, with no count word after it, in both directions.
    // Free mode must not stop here, since data may still need releasing.
    if (ld->len == 0 && xdrs->x_op != XDR_FREE)
        return TRUE;
    return countedBytes(xdrs, &ld->data, ld->len);
}

bool_t xdr_VNlong(XDR *xdrs, VN_LONG_INT *value)
{
    int high = static_cast<int>(*value >> 32);
    int low = static_cast<int>(static_cast<uint32_t>(*value));
    if (!xdr_int(xdrs, &high) || !xdr_int(xdrs, &low))
        return FALSE;
    // The low half is widened as unsigned so that its top bit is not taken for a sign. For -2 the
    // halves are -1 and -2, and -1 * 4294967296 + 4294967294 gives -2 again.
    if (xdrs->x_op == XDR_DECODE)
        *value = static_cast<VN_LONG_INT>(high) * 4294967296LL + static_cast<uint32_t>(low);
    return TRUE;
}

bool_t xdr_stat(XDR *xdrs, struct stat *st, struct VNHeader *)
{
    // The widths of these members differ between platforms, so each goes through a local int to
    // fix the wire format at 32 bits. Only the size travels as 64 bits.
    int dev = static_cast<int>(st->st_dev);
    int ino = static_cast<int>(st->st_ino);
    int mode = static_cast<int>(st->st_mode);
    int nlink = static_cast<int>(st->st_nlink);
    int uid = static_cast<int>(st->st_uid);
    int gid = static_cast<int>(st->st_gid);
    int rdev = static_cast<int>(st->st_rdev);
    VN_LONG_INT size = st->st_size;
    int atime = static_cast<int>(st->st_atime);
    int mtime = static_cast<int>(st->st_mtime);
    int ctime = static_cast<int>(st->st_ctime);
    if (!xdr_int(xdrs, &dev) || !xdr_int(xdrs, &ino) || !xdr_int(xdrs, &mode) || !xdr_int(xdrs, &nlink)
        || !xdr_int(xdrs, &uid) || !xdr_int(xdrs, &gid) || !xdr_int(xdrs, &rdev) || !xdr_VNlong(xdrs, &size)
        || !xdr_int(xdrs, &atime) || !xdr_int(xdrs, &mtime) || !xdr_int(xdrs, &ctime))
        return FALSE;
    // The structure is written only after every field has been read, so a failed decode leaves it
    // as it was.
    if (xdrs->x_op == XDR_DECODE) {
        st->st_dev = static_cast<dev_t>(dev);
        st->st_ino = static_cast<ino_t>(ino);
        st->st_mode = static_cast<mode_t>(mode);
        st->st_nlink = static_cast<nlink_t>(nlink);
        st->st_uid = static_cast<uid_t>(uid);
        st->st_gid = static_cast<gid_t>(gid);
        st->st_rdev = static_cast<dev_t>(rdev);
        st->st_size = static_cast<off_t>(size);
        st->st_atime = atime;
        st->st_mtime = mtime;
        st->st_ctime = ctime;
    }
    return TRUE;
}

bool_t xdr_debugReq(XDR *xdrs, struct debugReq *req, struct VNHeader *)
{
    if (!xdr_int(xdrs, &req->opCode) || !xdr_int(xdrs, &req->level) || !xdr_int(xdrs, &req->logClass)
        || !xdr_int(xdrs, &req->options))
        return FALSE;
    // Free mode matches neither branch, because hostName never points to memory that this codec
    // allocated.
    if (xdrs->x_op == XDR_DECODE) {
        req->hostName = debugHostName;
        if (!vorn::xdrFixedString(xdrs, debugHostName, sizeof(debugHostName)))
            return FALSE;
    } else if (xdrs->x_op == XDR_ENCODE) {
        char *name = req->hostName ? req->hostName : const_cast<char *>("");
        // The limit of 63 leaves room for the terminator in the receiver's 64-byte buffer;
        // encoding a longer name fails.
        if (!xdr_string(xdrs, &name, sizeof(debugHostName) - 1))
            return FALSE;
    }
    return vorn::xdrFixedString(xdrs, req->logFileName, sizeof(req->logFileName));
}

} // extern "C"
