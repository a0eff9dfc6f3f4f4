// Codecs of the bodies the execution daemon and this client exchange.
#include "rex_xdr.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/envhelp.h"
#include "core/password.h"
#include "core/xdr_shared.h"

namespace {

using vorn::countFits;
using vorn::xdrFields;
using vorn::xdrFixedString;

// Number of entries before the null one.
int countEntries(char **v)
{
    // A null vector counts as 0, the same as one whose first entry is null, so both encode as an
    // empty list.
    int n = 0;
    while (v != nullptr && v[n] != nullptr)
        n++;
    return n;
}

// Needs a null-terminated vector, because the terminator is the only end mark. Taking the pointer
// by reference lets it be reset to null, which makes a second call on the same vector do nothing.
void freeVector(char **&v)
{
    if (v == nullptr)
        return;
    for (int i = 0; v[i] != nullptr; i++)
        free(v[i]);
    free(v);
    v = nullptr;
}

// A decoding of count strings into a new null-terminated vector. The count
// is the peer's word: negative counts and counts the bytes left cannot hold
// (every string takes at least its length word) are refused before count+1
// entries are allocated.
bool decodeVector(XDR *xdrs, char ***out, int count)
{
    *out = nullptr;
    if (count < 0 || count == INT_MAX || !countFits(xdrs, count))
        return false;
    // calloc leaves the entries null, so the vector is terminated at each moment of the loop
    // below. For a count of 3 it holds 4 pointers and the last is never written.
    char **v = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (v == nullptr)
        return false;
    for (int i = 0; i < count; i++) {
        if (!xdr_var_string(xdrs, &v[i])) {
            // Entries after the failing one are still null, so freeVector stops in the right place
            // and releases just the strings decoded so far.
            freeVector(v);
            return false;
        }
    }
    *out = v;
    return true;
}

// A string whose encoding is bounded by its own length and whose decoding
// accepts at most VN_EXE_PATHLEN characters.
bool_t fileName(XDR *xdrs, char **fn)
{
    // Encoding takes the string's own length as the limit, with a null name counted as length 0,
    // so the length limit cannot refuse a name on this side. Decoding and freeing go through the
    // fixed limit below.
    if (xdrs->x_op == XDR_ENCODE)
        return vorn::xdrBoundedString(xdrs, fn, *fn == nullptr ? 0u : static_cast<unsigned>(strlen(*fn)));
    return vorn::xdrBoundedString(xdrs, fn, VN_EXE_PATHLEN);
}

// A limit behind its size prefix that the decoder does not keep.
bool_t skipRecord(XDR *, void *, VNHeader *, void *)
{
    return TRUE;
}

// Two digits for each byte of the block. The local buffer in passwordBlock adds one more character
// for the terminator, and that full size is what goes to xdrFixedString in both directions.
constexpr unsigned kHexDigits = 2 * VN_EXE_PASSWDLEN;

// The password block as 64 lower-case digits; decoding stops at the first
// pair that is not hexadecimal and leaves the remaining bytes 0.
bool_t passwordBlock(XDR *xdrs, char *block)
{
    char digits[kHexDigits + 1];
    // The block is an array inside its structure, so free mode has nothing to release and must not
    // touch the stream.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op == XDR_ENCODE) {
        snprintf(digits, sizeof digits, "%s", str2hex(block));
        return xdrFixedString(xdrs, digits, sizeof digits);
    }
    if (!xdrFixedString(xdrs, digits, sizeof digits))
        return FALSE;
    memcpy(block, hex2str(digits), VN_EXE_PASSWDLEN);
    return TRUE;
}

// Pairs one bit of the portable word with the host's flag. Both directions walk the same table, so
// a new row serves encoding and decoding alike.
struct FlagRow {
    int wire;
    int host;
};

// O_NDELAY and O_NONBLOCK are the same bit here, so a non-blocking open sets
// all three of its wire bits.
constexpr FlagRow kOpenFlags[] = {
    {0x1, O_WRONLY},   {0x2, O_RDWR},    {0x4, O_NDELAY}, {0x8, O_NONBLOCK},  {0x10, O_APPEND},
    {0x20, O_CREAT},   {0x40, O_TRUNC},  {0x80, O_EXCL},  {0x100, O_NOCTTY}, {0x800, O_NONBLOCK},
};

}  // namespace

namespace vorn {

// Collects the wire bit of each row whose host flag is set. O_WRONLY, O_CREAT and O_TRUNC give 0x1
// + 0x20 + 0x40 = 0x61. A host flag without a row is dropped silently.
int openFlagsEncode(int flags)
{
    int wire = 0;
    for (const FlagRow &row : kOpenFlags) {
        if (flags & row.host)
            wire |= row.wire;
    }
    return wire;
}

// The reverse walk: 0x61 becomes O_WRONLY, O_CREAT and O_TRUNC again. Wire bits without a row are
// ignored, and one of the non-blocking bits is enough to set the host flag.
int openFlagsDecode(int wire)
{
    int flags = 0;
    for (const FlagRow &row : kOpenFlags) {
        if (wire & row.wire)
            flags |= row.host;
    }
    return flags;
}

// Moves the origin up by one bit: SEEK_SET (0) stays 0, SEEK_CUR (1) becomes 0x2 and SEEK_END (2)
// becomes 0x4.
int seekOriginEncode(int whence)
{
    int wire = 0;
    if (whence & 0x1)
        wire |= 0x2;
    if (whence & 0x2)
        wire |= 0x4;
    return wire;
}

// Undoes seekOriginEncode by adding to SEEK_SET, which is 0: 0x2 gives 1 (SEEK_CUR) and 0x4 gives
// 2 (SEEK_END). Bits other than these two have no effect.
int seekOriginDecode(int wire)
{
    int whence = SEEK_SET;
    if (wire & 0x2)
        whence += 1;
    if (wire & 0x4)
        whence += 2;
    return whence;
}

}  // namespace vorn

extern "C" {

bool_t xdr_exeConnect(XDR *xdrs, struct exeConnect *conn, struct VNHeader *)
{
    // This is the one member with memory of its own, so free mode is finished after it. The
    // password block and umap are arrays inside the structure.
    if (!xdr_lenData(xdrs, &conn->eexec))
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (passwordBlock(xdrs, conn->passwd) && xdrFixedString(xdrs, conn->umap, sizeof conn->umap))
        return TRUE;
    // eexec was already decoded when a later field failed. It is released and its length cleared
    // here so that the caller of a failed decode has nothing to free.
    if (xdrs->x_op == XDR_DECODE) {
        vorn::freeNull(conn->eexec.data);
        conn->eexec.len = 0;
    }
    return FALSE;
}

bool_t xdr_exeBill(XDR *xdrs, struct exeBill *bill, struct VNHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE) {
        freeVector(bill->argv);
        return TRUE;
    }
    if (!xdr_portno(xdrs, &bill->retport)
        || !xdrFields(xdrs, &bill->rpid, &bill->filemask, &bill->priority, &bill->options)
        || !xdrFixedString(xdrs, bill->cwd, sizeof bill->cwd))
        return FALSE;

    // Encoding sends the real number of arguments. When decoding, the 0 is only a placeholder that
    // the peer's count replaces on the next call.
    int argc = xdrs->x_op == XDR_ENCODE ? countEntries(bill->argv) : 0;
    if (!xdr_int(xdrs, &argc))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        if (!xdr_array_string(xdrs, bill->argv, INT_MAX, argc))
            return FALSE;
    } else if (!decodeVector(xdrs, &bill->argv, argc)) {
        return FALSE;
    }

    // An encoder sends its own number of limits, while a decoder overwrites this with the peer's
    // number, which may be smaller or larger than the array.
    int nlimits = VN_EXE_NLIMITS;
    bool ok = xdr_int(xdrs, &nlimits) != 0;
    // The peer's count is checked against the bytes left before it drives the loop, so a huge
    // number fails at once.
    if (ok && xdrs->x_op == XDR_DECODE && (nlimits < 0 || !countFits(xdrs, nlimits)))
        ok = false;
    // The index is compared with VN_EXE_NLIMITS before vnLimits is touched, so surplus records
    // never write behind the array. If the peer sends fewer, the remaining entries keep what the
    // caller had put there.
    for (int i = 0; ok && i < nlimits; i++) {
        if (i < VN_EXE_NLIMITS)
            ok = xdr_arrayElement(xdrs, &bill->vnLimits[i], hdr, vorn::codec<xdr_vnLimit>, nullptr);
        else
            ok = xdr_arrayElement(xdrs, nullptr, hdr, skipRecord, nullptr);
    }
    ok = ok && xdr_int(xdrs, &bill->rppid);
    // argv was decoded before the limits and rppid, so a failure in those must release it. An
    // encoder's argv belongs to the caller and is left alone.
    if (!ok && xdrs->x_op == XDR_DECODE)
        freeVector(bill->argv);
    return ok;
}

bool_t xdr_exeSetenv(XDR *xdrs, struct exeSetenv *envReq, struct VNHeader *)
{
    if (xdrs->x_op == XDR_FREE) {
        freeVector(envReq->env);
        return TRUE;
    }
    int count = xdrs->x_op == XDR_ENCODE ? countEntries(envReq->env) : 0;
    if (!xdr_int(xdrs, &count))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        return decodeVector(xdrs, &envReq->env, count);
    for (int i = 0; i < count; i++) {
        // A local pointer is encoded, so replacing it with the rewritten DISPLAY entry does not
        // change the caller's vector.
        char *entry = envReq->env[i];
        if (strncmp(entry, "DISPLAY=", 8) == 0)
            entry = chDisplay_(entry);
        if (!xdr_var_string(xdrs, &entry))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_exeStty(XDR *xdrs, struct exeStty *tty, struct VNHeader *)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // The terminal attributes come first on the wire and the four window sizes follow. The chain
    // below stops at the first failure, so a failed decode may have filled some of the fields.
    const bool_t attrs = xdrs->x_op == XDR_ENCODE ? encodeTermios_(xdrs, &tty->termattr)
                                                  : decodeTermios_(xdrs, &tty->termattr);
    return attrs && xdr_u_short(xdrs, &tty->ws.ws_row) && xdr_u_short(xdrs, &tty->ws.ws_col)
        && xdr_u_short(xdrs, &tty->ws.ws_xpixel) && xdr_u_short(xdrs, &tty->ws.ws_ypixel);
}

bool_t xdr_exeRKill(XDR *xdrs, struct exeRKill *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->rid, &req->whatid, &req->signal);
}

bool_t xdr_exeGetRusage(XDR *xdrs, struct exeRusage *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->rid, &req->whatid, &req->options);
}

bool_t xdr_exeChdir(XDR *xdrs, struct exeChdir *req, struct VNHeader *)
{
    // Clears the whole array first, so no characters of an earlier path remain behind a shorter
    // decoded one.
    if (xdrs->x_op == XDR_DECODE)
        memset(req->dir, 0, sizeof req->dir);
    return xdrFixedString(xdrs, req->dir, sizeof req->dir);
}

bool_t xdr_exeControl(XDR *xdrs, struct exeControl *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->opCode, &req->data);
}

bool_t xdr_exeGetpid(XDR *xdrs, struct exePid *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->rpid, &req->pid);
}

bool_t xdr_exeSignal(XDR *xdrs, struct exeSignal *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->pid, &req->sigval);
}

bool_t xdr_ttConnect(XDR *xdrs, struct ttConnect *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->rpid, &req->exitStatus, &req->terWhiPendStatus);
}

bool_t xdr_ttStatus(XDR *xdrs, struct ttStatus *st, struct VNHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!xdr_int(xdrs, &st->ack))
        return FALSE;
    // Only the EXEE_SIGCHLD acknowledgement is followed by a status and resource usage. With
    // another value the body ends here, and a decoder leaves ss and ru untouched.
    if (st->ack != EXEE_SIGCHLD)
        return TRUE;
    // The usage travels in the portable form, so this copy stands between the wire and st->ru. It
    // is filled from st->ru before encoding, and converted back only once decoding has succeeded.
    vnRusage vnRu;
    memset(&vnRu, 0, sizeof vnRu);
    if (xdrs->x_op == XDR_ENCODE)
        vnRuUnix2Vn(&st->ru, &vnRu);
    if (!xdr_int(xdrs, &st->ss) || !xdr_arrayElement(xdrs, &vnRu, hdr, vorn::codec<xdr_vnRusage>, nullptr))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        vnRuVn2Unix(&vnRu, &st->ru);
    return TRUE;
}

bool_t xdrTtSshXinfo(XDR *xdrs, struct resSshX *info, struct VNHeader *)
{
    return xdrFixedString(xdrs, info->execHost, sizeof info->execHost)
        && xdrFields(xdrs, &info->exePid, &info->exePort);
}

bool_t xdr_resSshDisplay(XDR *xdrs, int *display, struct VNHeader *)
{
    return xdr_int(xdrs, display);
}

bool_t xdr_rffiles(XDR *xdrs, struct rfiles *files, struct VNHeader *)
{
    if (xdrs->x_op == XDR_FREE) {
        free_rfiles(files);
        return TRUE;
    }
    // Both pointers are cleared before the first read, so that an early return, including the one
    // for an empty list, leaves no stale pointer for free_rfiles.
    if (xdrs->x_op == XDR_DECODE) {
        files->fileNames = nullptr;
        files->dir = nullptr;
    }
    if (!xdr_int(xdrs, &files->nfiles))
        return FALSE;
    // An empty list consists of the count alone. dir is not on the wire either, so both sides have
    // to stop at this point.
    if (files->nfiles <= 0)
        return TRUE;
    if (xdrs->x_op == XDR_DECODE) {
        // Every name and dir take at least a length word each.
        if (!countFits(xdrs, static_cast<long long>(files->nfiles) + 1))
            return FALSE;
        // Null entries let free_rfiles walk all nfiles slots after a failure partway, since free
        // accepts null.
        files->fileNames = static_cast<char **>(calloc(static_cast<size_t>(files->nfiles), sizeof(char *)));
        if (files->fileNames == nullptr)
            return FALSE;
    }
    for (int i = 0; i < files->nfiles; i++) {
        if (!xdr_var_string(xdrs, &files->fileNames[i])) {
            if (xdrs->x_op == XDR_DECODE)
                free_rfiles(files);
            return FALSE;
        }
    }
    if (!xdr_var_string(xdrs, &files->dir)) {
        if (xdrs->x_op == XDR_DECODE)
            free_rfiles(files);
        return FALSE;
    }
    return TRUE;
}

void free_rfiles(struct rfiles *files)
{
    // The names may be missing although nfiles is positive, as when xdr_rffiles refuses the count
    // or cannot allocate, so the loop runs only when the array exists.
    if (files->fileNames != nullptr) {
        for (int i = 0; i < files->nfiles; i++)
            free(files->fileNames[i]);
        free(files->fileNames);
        files->fileNames = nullptr;
    }
    free(files->dir);
    files->dir = nullptr;
    // With the count at 0 and both pointers null, a repeated call does nothing.
    files->nfiles = 0;
}

bool_t xdr_ropenReq(XDR *xdrs, struct ropenReq *req, struct VNHeader *)
{
    if (!fileName(xdrs, &req->fn))
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    int wire = xdrs->x_op == XDR_ENCODE ? vorn::openFlagsEncode(req->flags) : 0;
    if (!xdr_int(xdrs, &wire) || !xdr_int(xdrs, &req->mode)) {
        // The decoded name is already allocated when a later word fails, so it is released here.
        // When encoding, the name belongs to the caller.
        if (xdrs->x_op == XDR_DECODE)
            vorn::freeNull(req->fn);
        return FALSE;
    }
    if (xdrs->x_op == XDR_DECODE)
        req->flags = vorn::openFlagsDecode(wire);
    return TRUE;
}

bool_t xdr_rrdwrReq(XDR *xdrs, struct rrdwrReq *req, struct VNHeader *)
{
    return xdrFields(xdrs, &req->fd, &req->len);
}

bool_t xdr_rlseekReq(XDR *xdrs, struct rlseekReq *req, struct VNHeader *)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // The origin is sent as the portable word, between the descriptor and the offset. Decoding
    // goes through the same local variable and sets whence only after all three reads have
    // succeeded.
    int wire = xdrs->x_op == XDR_ENCODE ? vorn::seekOriginEncode(req->whence) : 0;
    if (!xdr_int(xdrs, &req->fd) || !xdr_int(xdrs, &wire) || !xdr_VNlong(xdrs, &req->offset))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        req->whence = vorn::seekOriginDecode(wire);
    return TRUE;
}

bool_t xdr_rmkdirReq(XDR *xdrs, struct rmkdirReq *req, struct VNHeader *)
{
    if (!fileName(xdrs, &req->fn))
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // In free mode fileName has done all the work and this is not reached. A failed decode gives
    // the name back, as in xdr_ropenReq.
    if (!xdr_int(xdrs, &req->mode)) {
        if (xdrs->x_op == XDR_DECODE)
            vorn::freeNull(req->fn);
        return FALSE;
    }
    return TRUE;
}

bool_t xdr_noxdr(XDR *xdrs, int *size, struct VNHeader *)
{
    XDR_SETPOS(xdrs, VN_HEADER_LEN + static_cast<u_int>(*size));
    return TRUE;
}

}  // extern "C"
