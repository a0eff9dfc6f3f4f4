// Codecs of the batch host, queue, user and group records and of the
// requests and replies that carry them.
#include "batch_xdr.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "vorn/batch_error.h"
#include "vorn/batchutil.h"
#include "vorn/vnsched.h"

using vorn::countFits;
using vorn::freeNull;
using vorn::versionAbove;
using vorn::xdrArray;
using vorn::xdrBoundedString;
using vorn::xdrFields;
using vorn::xdrPairs;

extern "C" {
// Encodes, decodes and releases the batch records, one function serving all three directions
// according to the stream's x_op. Decoding checks counts against the bytes left before allotting
// arrays, and reads the elements of the prefixed replies inside windows of their own size. Decoded
// requests and host, queue and user replies live in file-level slots, valid until the next decode
// of the same kind, whereas group replies belong to the caller's record. The order of the calls in
// a codec is the wire format, and later fields travel only when the header's version is high
// enough, so new fields go at the end behind a version test.
int schedSharedResConfigured = 0;
}

namespace vorn {

// One element behind its size prefix. A decoder reads the element inside its
// window of S - 4 bytes, so a short element fails instead of reading into
// the next one, and continues at P + S.
bool_t windowedElement(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, void *extra)
{
    // Only reading needs a window; encoding and freeing go straight to the common element codec.
    if (xdrs->x_op != XDR_DECODE)
        return xdr_arrayElement(xdrs, data, hdr, codec, extra);
    // Taken before the size word is read, because the size counts that word too. An element with a
    // 20-byte body has size 24, gets a window of 20 bytes, and the next one begins at start + 24.
    u_int start = XDR_GETPOS(xdrs);
    u_int size;
    // The test for less than 4 has to come before the subtraction, which would otherwise wrap to a
    // huge unsigned length.
    if (!xdr_u_int(xdrs, &size) || size < 4 || size - 4 > vorn::xdrBytesLeft(xdrs))
        return FALSE;
    u_int len = size - 4;
    std::vector<char> copy;
    // An empty body asks for no inline window and takes the copy path below.
    char *window = len > 0 ? reinterpret_cast<char *>(XDR_INLINE(xdrs, len)) : nullptr;
    if (window == nullptr) {
        // A stream that hands out no inline window (an unaligned buffer)
        // gives its bytes through a copy.
        copy.resize(len + 4);
        // The copy is 4 bytes longer than the body, so even a body of length 0 yields a real
        // pointer for the memory stream; the codec then fails at its first read instead of working
        // on null.
        if (len > 0 && !xdr_opaque(xdrs, copy.data(), len))
            return FALSE;
        window = copy.data();
    }
    XDR sub;
    // The sub-stream knows only len bytes, which is what stops a codec from running into the next
    // element.
    xdrmem_create(&sub, window, len, XDR_DECODE);
    bool_t ok = codec(&sub, data, hdr, extra);
    xdr_destroy(&sub);
    // Jumping to the end of the element skips bytes that the codec did not read. If a newer peer
    // sends 20 bytes and this codec knows 16, the last 4 are passed over and the next element is
    // still found.
    return ok && XDR_SETPOS(xdrs, start + size);
}

} // namespace vorn

using vorn::windowedElement;

namespace {

// Bounds handed to xdrBoundedString. The one for queue names also serves a queue's hostSpec.
constexpr unsigned kHostNameMax = 64;
constexpr unsigned kHostTextMax = 4096;
constexpr unsigned kQueueNameMax = 60;
constexpr unsigned kUserNameMax = 60;

// The bit of the host reply's flag word that xdr_hostDataReply looks at.
constexpr int kSharedResFlag = 0x1;

bool decoding(const XDR *xdrs) { return xdrs->x_op == XDR_DECODE; }
bool freeing(const XDR *xdrs) { return xdrs->x_op == XDR_FREE; }

// n zeroed entries for a count already checked against the bytes left; n 0
// gives null. Running out of memory is 52, so that a caller can tell it
// from a malformed message.
template <typename T>
bool allocZeroed(T **p, long long n)
{
    *p = nullptr;
    // A negative count fails without setting vnserrno, so it looks like a malformed message and
    // not like a lack of memory.
    if (n <= 0)
        return n == 0;
    *p = static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
    if (*p == nullptr) {
        vnserrno = SE_NO_MEM;
        return false;
    }
    return true;
}

// A wire count for n items of at least minBytes each: not negative, and the
// items fit in what is left of the message (or of the element's window).
bool countOk(XDR *xdrs, int n, unsigned long long minBytes)
{
    // With n 1000 and minBytes 16, for instance, 16000 bytes must still be there. This keeps a
    // forged or damaged count from causing a large allocation.
    return n >= 0 && countFits(xdrs, n, minBytes);
}

bool_t str(XDR *xdrs, char **s) { return xdr_var_string(xdrs, s); }

// A string whose encoding is cut to at most maxChars characters.
bool_t cutString(XDR *xdrs, char **s, unsigned maxlen, size_t maxChars)
{
    // Decoding and freeing need the caller's own pointer, since they set or release it, and a text
    // that is short enough needs no cut.
    if (xdrs->x_op != XDR_ENCODE || *s == nullptr || strlen(*s) <= maxChars)
        return xdrBoundedString(xdrs, s, maxlen);
    // The cut is made in a copy, so the caller's record keeps its full text. With maxChars 59 a
    // name of 75 characters is sent as its first 59. The copy can throw when memory runs out,
    // which the calling codec catches.
    std::string cut(*s, maxChars);
    char *p = cut.data();
    return xdrBoundedString(xdrs, &p, maxlen);
}

// The records of a reply that the library keeps for its caller until the
// next decode of the same reply. The array itself outlives its records: the
// next reply of about the same size is decoded into it.
template <typename T>
struct ReplySlot {
    // Frees what one record holds but not the record itself, which is part of the array.
    void (*releaseOne)(T *);
    T *items = nullptr;
    // Records in use, the ones clear() releases. It stays 0 while a reply is being decoded.
    int n = 0;
    // Records the array was allotted for; it can exceed n after a smaller reply has reused the
    // array.
    int capacity = 0;

    // Releases what the records hold and keeps the array.
    void clear()
    {
        for (int i = 0; i < n; i++)
            releaseOne(&items[i]);
        n = 0;
    }

    // Gives up the array as well as the records. Calling it again finds null and 0 and does
    // nothing.
    void release()
    {
        clear();
        free(items);
        items = nullptr;
        capacity = 0;
    }

    // Free mode of a reply: only the records this slot handed out are the
    // library's to release.
    void releaseIf(const T *handedOut)
    {
        // A reply that a sender built from its own array is recognised by the different pointer
        // and left alone; freeing it here would take memory the slot does not own.
        if (handedOut != nullptr && handedOut == items)
            release();
    }
};

// ---- Requests --------------------------------------------------------------

// The decoder's storage of the last request it read.
struct InfoReqSlot {
    // The slot owns these strings, and the decoded request only borrows the pointers.
    char **names = nullptr;
    // Entries filled in names, the extra ones for CHECK_HOST and CHECK_USER included.
    int nNames = 0;
    char *resReq = nullptr;
    char *authUser = nullptr;
};
InfoReqSlot reqSlot;

// Frees the last decoded request. Pointers that an infoReq took from it are dead afterwards.
void releaseReqSlot()
{
    for (int i = 0; i < reqSlot.nNames; i++)
        free(reqSlot.names[i]);
    free(reqSlot.names);
    free(reqSlot.resReq);
    free(reqSlot.authUser);
    // Back to null and 0, so that a repeated release frees nothing twice.
    reqSlot = InfoReqSlot{};
}

// Names that travel after the numNames ordinary ones without being counted in numNames. With
// numNames 3 and both options set, the message carries 5 names.
int extraItems(int options)
{
    return ((options & CHECK_HOST) ? 1 : 0) + ((options & CHECK_USER) ? 1 : 0);
}

// ---- Hosts -----------------------------------------------------------------

void releaseHostEnt(hostInfoEnt *h)
{
    freeNull(h->host);
    freeNull(h->windows);
    freeNull(h->hCtrlMsg);
    freeNull(h->busySched);
    freeNull(h->busyStop);
    freeNull(h->load);
    freeNull(h->loadSched);
    freeNull(h->loadStop);
    freeNull(h->realLoad);
    freeNull(h->jobs);
    freeNull(h->hgroups);
    freeNull(h->queues);
    // The job array is gone, so the count must not outlive it.
    h->njobs = 0;
}

// Codes the host's job list. Decoding allots the array first, encoding requires it to be there,
// and both then share the loop.
bool_t hostJobs(XDR *xdrs, hostInfoEnt *h)
{
    if (decoding(xdrs)) {
        h->jobs = nullptr;
        // An older peer may end the record here: no jobs.
        if (!xdr_int(xdrs, &h->njobs)) {
            // This works because the element is read in its own window: a record that stops here
            // fails at this read instead of taking the next host's bytes for a count.
            h->njobs = 0;
            return TRUE;
        }
        // A job takes four 4-byte words: number, array index, slots and status. Three jobs
        // therefore need 48 bytes.
        if (!countOk(xdrs, h->njobs, 16) || !allocZeroed(&h->jobs, h->njobs)) {
            h->njobs = 0;
            return FALSE;
        }
    } else if (!xdr_int(xdrs, &h->njobs) || (h->njobs > 0 && h->jobs == nullptr)) {
        return FALSE;
    }
    for (int i = 0; i < h->njobs; i++) {
        hostJob *job = &h->jobs[i];
        // The 64-bit job id travels as two ints. It is split before the fields are coded and
        // joined after they have been read, so the same field call serves both directions.
        int jobNum = 0, index = 0;
        if (!decoding(xdrs))
            jobId64To32(job->jobId, &jobNum, &index);
        if (!xdrFields(xdrs, &jobNum, &index, &job->nslots, &job->jStatus))
            return FALSE;
        if (decoding(xdrs))
            jobId32To64(&job->jobId, jobNum, index);
    }
    return TRUE;
}

// The 128 allocation bytes, one 4-byte unit each as XDR codes an unsigned
// char; taken from one inline window when the stream has one, since every
// host of a reply carries them.
bool_t gpuAllocation(XDR *xdrs, unsigned char (&bytes)[128])
{
    // 128 entries of 4 bytes make a window of 512 bytes.
    constexpr unsigned n = sizeof(bytes);
    // A stream without an inline window returns null here, and the loop at the end codes the same
    // layout one entry at a time.
    if (int32_t *buf = XDR_INLINE(xdrs, n * 4)) {
        for (unsigned i = 0; i < n; i++) {
            // Decoding keeps the low 8 bits of the word.
            if (decoding(xdrs))
                bytes[i] = static_cast<unsigned char>(vorn::loadWord(buf + i));
            else
                vorn::storeWord(buf + i, bytes[i]);
        }
        return TRUE;
    }
    for (unsigned char &b : bytes) {
        if (!xdr_u_char(xdrs, &b))
            return FALSE;
    }
    return TRUE;
}

// Hosts of the last host reply, kept for the caller until the next decode.
ReplySlot<hostInfoEnt> hostSlot{releaseHostEnt};

// ---- Queues ----------------------------------------------------------------

void releaseAccts(share_acct **saccts, int n)
{
    // Takes an array of pointers whose entries may be null, as happens when xdr_numShareAccts runs
    // out of memory half-way.
    if (saccts == nullptr)
        return;
    for (int i = 0; i < n; i++) {
        if (saccts[i] != nullptr)
            free(saccts[i]->name);
        free(saccts[i]);
    }
    free(saccts);
}

// Unlike the accounts, these records lie in one block, so only their names are freed one by one.
void releaseGpuRes(gpures *g, int n)
{
    if (g == nullptr)
        return;
    for (int i = 0; i < n; i++)
        free(g[i].resname);
    free(g);
}

// Per-account fields that travel apart from the accounts themselves.
template <typename Fn>
bool_t eachAcct(XDR *xdrs, int num, share_acct **saccts, Fn fn)
{
    // Decoded accounts exist only once xdr_numShareAccts has allotted them, so a count without an
    // array, or an empty entry, is refused instead of followed.
    if (num > 0 && saccts == nullptr)
        return FALSE;
    for (int i = 0; i < num; i++) {
        if (saccts[i] == nullptr || !fn(saccts[i]))
            return FALSE;
    }
    return TRUE;
}

// Codes the ownership hosts and the job sizes: all of jsizes first, then all of gsizes when the
// version has them. Both arrays share the count njsize.
bool_t queueJobSizes(XDR *xdrs, queueInfoEnt *q, VNHeader *hdr)
{
    if (!str(xdrs, &q->ownership_hosts) || !xdr_int(xdrs, &q->njsize))
        return FALSE;
    bool withGroups = versionAbove(hdr, VN_RELEASE_9229);
    if (decoding(xdrs)) {
        q->jsizes = q->gsizes = nullptr;
        // A size takes 4 bytes, or 8 with its group size. For njsize 5 that means 20 or 40 bytes
        // must be left before either array is allotted.
        if (!countOk(xdrs, q->njsize, withGroups ? 8 : 4) || !allocZeroed(&q->jsizes, q->njsize)
            || (withGroups && !allocZeroed(&q->gsizes, q->njsize))) {
            // An array that was allotted before the failure stays in the record, where
            // freeQueueInfo finds it.
            q->njsize = 0;
            return FALSE;
        }
    }
    // The sign is tested again for the encoder, which has not passed countOk; a negative count
    // would become a huge unsigned length.
    if (q->njsize < 0 || !xdrArray(xdrs, q->jsizes, static_cast<unsigned>(q->njsize)))
        return FALSE;
    return !withGroups || xdrArray(xdrs, q->gsizes, static_cast<unsigned>(q->njsize));
}

bool_t queueGpuRes(XDR *xdrs, queueInfoEnt *q)
{
    if (!xdr_int(xdrs, &q->nGPURes))
        return FALSE;
    if (decoding(xdrs)) {
        q->gpures = nullptr;
        // At least 12 bytes per entry: the length word of the name and two numbers.
        if (!countOk(xdrs, q->nGPURes, 12) || !allocZeroed(&q->gpures, q->nGPURes)) {
            q->nGPURes = 0;
            return FALSE;
        }
    } else if (q->nGPURes > 0 && q->gpures == nullptr) {
        return FALSE;
    }
    for (int i = 0; i < q->nGPURes; i++) {
        if (!str(xdrs, &q->gpures[i].resname) || !xdrFields(xdrs, &q->gpures[i].maxvalue, &q->gpures[i].avail))
            return FALSE;
    }
    return TRUE;
}

// The public release function doubles as the slot's, which fits because it frees the members and
// leaves the record itself in place.
ReplySlot<queueInfoEnt> queueSlot{freeQueueInfo};

// ---- Users and groups ------------------------------------------------------

void releaseUserEnt(userInfoEnt *u)
{
    freeNull(u->user);
}

ReplySlot<userInfoEnt> userSlot{releaseUserEnt};

// Shared by the free mode of the codec, by releaseGroups and by the clean-up of a failed group
// decode.
void releaseGroupEnt(groupInfoEnt *g)
{
    freeNull(g->admin);
    freeNull(g->group);
    freeNull(g->memberList);
    freeNull(g->group_slots);
}

// Frees whatever array the reply holds, with no slot to compare against, because a decoded group
// reply is the caller's own.
void releaseGroups(groupInfoReply *reply)
{
    if (reply->groups != nullptr) {
        for (int i = 0; i < reply->numGroups; i++)
            releaseGroupEnt(&reply->groups[i]);
        free(reply->groups);
    }
    reply->groups = nullptr;
    reply->numGroups = 0;
}

// Decodes a counted array of prefixed elements into fresh zeroed storage
// from the count already read; on failure the entries decoded so far are
// released through release and the array freed.
template <typename T, typename Release>
bool decodeElements(XDR *xdrs, T **arr, int n, VNHeader *hdr, vnXdrCodec codec, void *extra, Release release)
{
    // Every element carries at least its size word.
    if (!countOk(xdrs, n, 4) || !allocZeroed(arr, n))
        return false;
    for (int i = 0; i < n; i++) {
        if (!windowedElement(xdrs, &(*arr)[i], hdr, codec, extra)) {
            // The loop includes element i, which failed part-way and may already own strings. The
            // storage started zeroed, so the pointers it did not reach are null. If the third
            // element fails, entries 0, 1 and 2 are released.
            for (int k = 0; k <= i; k++)
                release(&(*arr)[k]);
            freeNull(*arr);
            return false;
        }
    }
    return true;
}

// Decodes n prefixed records of at least minBytes each into the slot, which
// the records of the previous reply have left already.
template <typename T>
bool fillSlot(XDR *xdrs, ReplySlot<T> &slot, int n, unsigned long long minBytes, VNHeader *hdr, vnXdrCodec codec,
              void *extra)
{
    // The old records go first, since their array may be about to receive the new ones. Pointers
    // handed out by the previous reply end here, even if this decode fails.
    slot.clear();
    if (!countOk(xdrs, n, minBytes)) {
        slot.release();
        return false;
    }
    // A reply about as large as the last one is decoded into its array.
    if (n > 0 && vorn::keepsArray(n, slot.capacity)) {
        // A reused array still holds the old numbers and pointers. Zeroing gives it the state of a
        // fresh one, so that a field an older peer does not send, such as a user's maxPEND, reads
        // 0 and not the previous reply's value.
        memset(static_cast<void *>(slot.items), 0, sizeof(T) * static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            if (!windowedElement(xdrs, &slot.items[i], hdr, codec, extra)) {
                for (int k = 0; k <= i; k++)
                    slot.releaseOne(&slot.items[k]);
                // The slot's n is still 0 here, so this frees only the array; the records were
                // released just above and are not freed twice.
                slot.release();
                return false;
            }
        }
    } else {
        // Also the path for an empty reply, which leaves the slot with a null array and capacity
        // 0.
        slot.release();
        if (!decodeElements(xdrs, &slot.items, n, hdr, codec, extra, slot.releaseOne))
            return false;
        slot.capacity = n;
    }
    // Set only after the last element was decoded, so clear() does not walk a half-filled array.
    slot.n = n;
    return true;
}

// The head of the host and queue replies: the count, the position of the
// first unknown name and the length of every load vector.
bool readReplyHead(XDR *xdrs, int *count, int *invalid, int *nIdx)
{
    // The callers turn nIdx into an unsigned factor of the smallest record size, so a negative one
    // has to be refused here: -1 would become 4294967295.
    return xdr_int(xdrs, count) && xdr_int(xdrs, invalid) && xdr_int(xdrs, nIdx) && *nIdx >= 0;
}

// Writes the elements only; the caller has already written the count. A positive count with no
// array fails.
template <typename T>
bool_t encodeElements(XDR *xdrs, T *arr, int n, VNHeader *hdr, vnXdrCodec codec, void *extra)
{
    if (n > 0 && arr == nullptr)
        return FALSE;
    for (int i = 0; i < n; i++) {
        if (!xdr_arrayElement(xdrs, &arr[i], hdr, codec, extra))
            return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

// Replaces both load vectors by zeroed ones of the given size and reports that size in outSize.
// Returns 0, or -1 for a negative size or lack of memory. The old vectors are freed, so both
// pointers must be null or heap blocks on entry.
int allocLoadIdx(float **loadSched, float **loadStop, int *outSize, int size)
{
    freeNull(*loadSched);
    freeNull(*loadStop);
    *outSize = 0;
    if (size < 0)
        return -1;
    // No load indices is a success with two null vectors.
    if (size == 0)
        return 0;
    *loadSched = static_cast<float *>(calloc(static_cast<size_t>(size), sizeof(float)));
    *loadStop = static_cast<float *>(calloc(static_cast<size_t>(size), sizeof(float)));
    // The vectors are used as a pair, so when one allocation fails the other is given back too.
    if (*loadSched == nullptr || *loadStop == nullptr) {
        freeNull(*loadSched);
        freeNull(*loadStop);
        return -1;
    }
    *outSize = size;
    return 0;
}

// Codes a query with its names. A decoded request borrows its strings from the request slot, so it
// has to be used up before the next one is decoded.
bool_t xdr_infoReq(XDR *xdrs, struct infoReq *req, struct VNHeader *hdr)
{
    // Only a peer of exactly this release leaves the user out; without a header the user is
    // included.
    bool withUser = hdr == nullptr || hdr->version != VN_RELEASE_33;
    if (freeing(xdrs)) {
        // Frees only what this decoder handed out. A request whose names came from elsewhere stays
        // with its owner.
        if (req->names == reqSlot.names) {
            releaseReqSlot();
            req->names = nullptr;
            req->auth_user = req->resReq = nullptr;
        }
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // The caller's array must hold the extra names as well, behind the first numNames, while
        // the count written is numNames alone.
        int n = req->numNames + extraItems(req->options);
        if (req->numNames < 0 || (n > 0 && req->names == nullptr))
            return FALSE;
        return xdr_int(xdrs, &req->options) && xdr_int(xdrs, &req->numNames)
               && (!withUser || str(xdrs, &req->auth_user)) && xdr_array_string(xdrs, req->names, INT32_MAX, n)
               && str(xdrs, &req->resReq);
    }

    releaseReqSlot();
    req->names = nullptr;
    req->auth_user = req->resReq = nullptr;
    // A count that fits in the bytes left is far from the int limit, so the
    // sum with the extra items cannot wrap.
    if (!xdr_int(xdrs, &req->options) || !xdr_int(xdrs, &req->numNames) || !countOk(xdrs, req->numNames, 4))
        return FALSE;
    // Checked once more with the extra names: numNames 2 with both options makes 4 strings, whose
    // length words alone need 16 bytes.
    int n = req->numNames + extraItems(req->options);
    if (!countOk(xdrs, n, 4))
        return FALSE;
    if (withUser) {
        if (!str(xdrs, &reqSlot.authUser))
            return FALSE;
    } else {
        // A heap copy, because releaseReqSlot frees authUser whichever branch set it.
        reqSlot.authUser = strdup("");
        if (reqSlot.authUser == nullptr)
            return FALSE;
    }
    // Room for both extra names whatever the options say; entries not sent stay null. It also
    // means that a decoded request has a non-null array even with numNames 0, which the free mode
    // compares.
    if (!allocZeroed(&reqSlot.names, req->numNames + 2) || !xdr_array_string(xdrs, reqSlot.names, INT32_MAX, n))
        return FALSE;
    reqSlot.nNames = n;
    if (!str(xdrs, &reqSlot.resReq))
        return FALSE;
    // The request receives its pointers only when everything was read. After a failure it holds
    // nulls, and what was stored in the slot goes at the next release.
    req->names = reqSlot.names;
    req->auth_user = reqSlot.authUser;
    req->resReq = reqSlot.resReq;
    return TRUE;
}

// Codes one host. The load vectors carry no length of their own, so their size has to be known
// before the record is read.
bool_t xdr_hostInfoEnt(XDR *xdrs, struct hostInfoEnt *h, struct VNHeader *hdr, int *nIdx)
{
    if (freeing(xdrs)) {
        releaseHostEnt(h);
        return TRUE;
    }
    // Inside a reply the length comes from the reply's head through nIdx; with a null nIdx the
    // record's own value is used.
    int n = nIdx != nullptr ? *nIdx : h->nIdx;
    if (n < 0)
        return FALSE;
    h->nIdx = n;
    // Length of the busy vectors in words of 32 indices: 11 indices give 1 word, 32 give 2, and 0
    // still gives 1. Both peers must compute it alike, since it is not sent.
    int words = n / 32 + 1;
    if (decoding(xdrs)) {
        // Cleared before the first read, so that a record that fails early can be released without
        // following stale pointers.
        h->host = h->windows = h->hCtrlMsg = h->hgroups = h->queues = nullptr;
        h->busySched = h->busyStop = nullptr;
        h->load = h->loadSched = h->loadStop = h->realLoad = nullptr;
        h->jobs = nullptr;
        h->njobs = 0;
    }
    if (!xdrBoundedString(xdrs, &h->host, kHostNameMax) || !xdr_float(xdrs, &h->cpuFactor)
        || !xdrBoundedString(xdrs, &h->windows, kHostTextMax)
        || !xdrFields(xdrs, &h->userJobLimit, &h->maxJobs, &h->numJobs, &h->numRUN, &h->numSSUSP, &h->numUSUSP,
                      &h->hStatus, &h->attr, &h->mig))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_50)
        && (!xdr_int(xdrs, &h->affinity) || !xdrBoundedString(xdrs, &h->hCtrlMsg, kHostTextMax)))
        return FALSE;
    if (decoding(xdrs)) {
        // Two busy words and four floats per index follow; the vectors are
        // allotted only when they can be there.
        int size;
        // For 11 indices this asks for 8 bytes of busy words and for 176 bytes of floats before
        // anything is allotted.
        if (!countOk(xdrs, words, 8) || !countOk(xdrs, n, 16) || !allocZeroed(&h->busySched, words)
            || !allocZeroed(&h->busyStop, words) || !allocZeroed(&h->load, n) || !allocZeroed(&h->realLoad, n))
            return FALSE;
        // allocLoadIdx does not set vnserrno, so the reason is recorded here. The size it reports
        // is already known as n.
        if (allocLoadIdx(&h->loadSched, &h->loadStop, &size, n) != 0) {
            vnserrno = SE_NO_MEM;
            return FALSE;
        }
    }
    // The last pair passes realLoad before load; swapping them would exchange the two vectors
    // between peers.
    if (!xdrPairs(xdrs, h->busySched, h->busyStop, static_cast<unsigned>(words))
        || !xdrPairs(xdrs, h->loadSched, h->loadStop, static_cast<unsigned>(n))
        || !xdrPairs(xdrs, h->realLoad, h->load, static_cast<unsigned>(n)) || !xdr_int(xdrs, &h->numRESERVE))
        return FALSE;
    // Ports and GPU bytes have fixed lengths in the record, so no count goes with them.
    if (versionAbove(hdr, VN_RELEASE_60)) {
        if (!xdrArray(xdrs, h->ports, 32))
            return FALSE;
        if (!gpuAllocation(xdrs, h->gpuAllocation))
            return FALSE;
    }
    // The version tests rise from here to the end, so an older peer's record is simply a shorter
    // one.
    if (versionAbove(hdr, VN_RELEASE_9211) && !hostJobs(xdrs, h))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9212) && !xdrArray(xdrs, h->rq, 3))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_10240) && !str(xdrs, &h->hgroups))
        return FALSE;
    return !versionAbove(hdr, VN_RELEASE_10241) || str(xdrs, &h->queues);
}

// Codes the host reply: count, first unknown name, index count, hosts, flag. When decoding, a host
// needs at least 4 + 16 * nIdx bytes; with 11 indices that is 180, so a count of 10 is refused
// when fewer than 1800 bytes are left.
bool_t xdr_hostDataReply(XDR *xdrs, struct hostDataReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        hostSlot.releaseIf(reply->hosts);
        reply->hosts = nullptr;
        reply->numHosts = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        return xdr_int(xdrs, &reply->numHosts) && xdr_int(xdrs, &reply->invalidHost) && xdr_int(xdrs, &reply->nIdx)
               && encodeElements(xdrs, reply->hosts, reply->numHosts, hdr, vorn::codec<xdr_hostInfoEnt>,
                                 &reply->nIdx)
               && xdr_int(xdrs, &reply->flag);
    }

    // The old pointer may lead into the slot, whose records are released next, so it is dropped
    // first.
    reply->hosts = nullptr;
    hostSlot.clear();
    // Every host brings its size word and two floats per load index at least,
    // so a count that cannot be there is refused before anything is allotted.
    if (!readReplyHead(xdrs, &reply->numHosts, &reply->invalidHost, &reply->nIdx)
        || !fillSlot(xdrs, hostSlot, reply->numHosts, 4 + 16ull * static_cast<unsigned>(reply->nIdx), hdr,
                     vorn::codec<xdr_hostInfoEnt>, &reply->nIdx)) {
        reply->numHosts = 0;
        return FALSE;
    }
    // The flag follows the hosts, so they are already in the slot when it fails. They are released
    // here because the caller gets no pointer to them.
    if (!xdr_int(xdrs, &reply->flag)) {
        hostSlot.release();
        reply->numHosts = 0;
        return FALSE;
    }
    // Only ever raised here: a later reply without the bit leaves it at 1.
    if (reply->flag & kSharedResFlag)
        schedSharedResConfigured = 1;
    reply->hosts = hostSlot.items;
    return TRUE;
} catch (const std::exception &) {
    // Copies made while coding elements can throw when memory runs out. The exception is stopped
    // here so that it does not pass into C callers.
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// Codes the fields that travel together for an account; its other counters follow later in the
// queue record. Free mode releases the name and leaves the account itself.
bool_t xdr_shareAcct(XDR *xdrs, struct share_acct *acct, struct VNHeader *)
{
    if (freeing(xdrs)) {
        freeNull(acct->name);
        return TRUE;
    }
    return str(xdrs, &acct->name) && xdr_int(xdrs, &acct->shares) && xdr_double(xdrs, &acct->dshares)
           && xdrFields(xdrs, &acct->numPEND, &acct->numRUN, &acct->options);
}

// Codes the count and the accounts, allotting both the pointer array and the accounts when
// decoding. It has to run before the other account passes of a queue, which rely on what it sets
// up.
bool_t xdr_numShareAccts(XDR *xdrs, int *num, struct share_acct ***saccts, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseAccts(*saccts, *num);
        *saccts = nullptr;
        *num = 0;
        return TRUE;
    }
    if (!xdr_int(xdrs, num))
        return FALSE;
    if (decoding(xdrs)) {
        *saccts = nullptr;
        // Name word, shares, dshares and three counters at least.
        if (!countOk(xdrs, *num, 28) || !allocZeroed(saccts, *num)) {
            *num = 0;
            return FALSE;
        }
        for (int i = 0; i < *num; i++) {
            // The entries not reached are null from the zeroed array, so releaseAccts can be given
            // the full count.
            if (!allocZeroed(&(*saccts)[i], 1)) {
                releaseAccts(*saccts, *num);
                *saccts = nullptr;
                *num = 0;
                return FALSE;
            }
        }
    }
    // Accounts that fail to decode stay in the array, and releasing the owning record frees them.
    return eachAcct(xdrs, *num, *saccts, [&](share_acct *a) { return xdr_shareAcct(xdrs, a, hdr); });
}

// Codes two more counters for accounts that already exist. It sends no count of its own, so num
// and saccts must be those of xdr_numShareAccts.
bool_t xdr_shareAcctOwn(XDR *xdrs, int *num, struct share_acct ***saccts, struct VNHeader *)
{
    // The accounts are released by xdr_numShareAccts; freeing them here as well would free them
    // twice.
    if (freeing(xdrs))
        return TRUE;
    return eachAcct(xdrs, *num, *saccts, [&](share_acct *a) { return xdrFields(xdrs, &a->numBORROWED, &a->numRAN); });
}

// Codes one queue. As with hosts, the load vectors take their length from the reply's head or from
// the record's own nIdx.
bool_t xdr_queueInfoEnt(XDR *xdrs, struct queueInfoEnt *q, struct VNHeader *hdr, int *nIdx)
{
    if (freeing(xdrs)) {
        freeQueueInfo(q);
        return TRUE;
    }
    int n = nIdx != nullptr ? *nIdx : q->nIdx;
    if (n < 0)
        return FALSE;
    q->nIdx = n;
    if (decoding(xdrs)) {
        // Nothing the record held before is the decoder's to free; start
        // clean so that a failure part-way can be released.
        queueInfoEnt fresh{};
        // The whole record is overwritten next, so the length has to be carried over.
        fresh.nIdx = n;
        *q = fresh;
    }
    if (!xdrBoundedString(xdrs, &q->queue, kQueueNameMax) || !str(xdrs, &q->description)
        || !str(xdrs, &q->userList) || !str(xdrs, &q->hostList) || !str(xdrs, &q->windows)
        || !xdrBoundedString(xdrs, &q->hostSpec, kQueueNameMax) || !xdrArray(xdrs, q->rLimits, VN_QUEUE_NLIMITS))
        return FALSE;
    if (decoding(xdrs)) {
        int size;
        // Two floats per index: 11 indices need 88 bytes.
        if (!countOk(xdrs, n, 8))
            return FALSE;
        if (allocLoadIdx(&q->loadSched, &q->loadStop, &size, n) != 0) {
            vnserrno = SE_NO_MEM;
            return FALSE;
        }
    }
    // The order of this long chain is the wire order. Gathering fields of one type together, or
    // moving one, would break the exchange with other peers.
    if (!xdrPairs(xdrs, q->loadSched, q->loadStop, static_cast<unsigned>(n))
        || !xdrFields(xdrs, &q->priority, &q->nice, &q->userJobLimit, &q->procJobLimit, &q->qAttrib, &q->qStatus,
                      &q->maxJobs, &q->numJobs, &q->numPEND, &q->numRUN, &q->numSSUSP, &q->numUSUSP, &q->mig,
                      &q->acceptIntvl, &q->schedDelay)
        || !str(xdrs, &q->windowsD) || !str(xdrs, &q->defaultHostSpec) || !xdr_int(xdrs, &q->procLimit)
        || !str(xdrs, &q->admins) || !str(xdrs, &q->preCmd) || !str(xdrs, &q->postCmd)
        || !str(xdrs, &q->prepostUsername) || !str(xdrs, &q->requeueEValues) || !xdr_int(xdrs, &q->hostJobLimit)
        || !str(xdrs, &q->resReq) || !xdrFields(xdrs, &q->numRESERVE, &q->slotHoldTime)
        || !str(xdrs, &q->resumeCond) || !str(xdrs, &q->stopCond) || !str(xdrs, &q->jobStarter)
        || !str(xdrs, &q->suspendActCmd) || !str(xdrs, &q->resumeActCmd) || !str(xdrs, &q->terminateActCmd)
        || !xdrArray(xdrs, q->sigMap, VN_QUEUE_NSIGS) || !str(xdrs, &q->chkpntDir)
        || !xdr_int(xdrs, &q->chkpntPeriod) || !xdrArray(xdrs, q->defLimits, VN_QUEUE_NLIMITS)
        || !xdrFields(xdrs, &q->minProcLimit, &q->defProcLimit))
        return FALSE;
    // The accounts travel in four places: the accounts, their ownership
    // counters, their suspended counts, their run times.
    if (!xdr_numShareAccts(xdrs, &q->numAccts, &q->saccts, hdr) || !xdr_u_int(xdrs, &q->numFairSlots)
        || !str(xdrs, &q->preemption) || !xdr_int(xdrs, &q->num_owned_slots)
        || !xdr_shareAcctOwn(xdrs, &q->numAccts, &q->saccts, hdr) || !xdr_int(xdrs, &q->loan_duration)
        || !eachAcct(xdrs, q->numAccts, q->saccts,
                     [&](share_acct *a) { return xdrFields(xdrs, &a->numUSUSP, &a->numSSUSP); })
        || !eachAcct(xdrs, q->numAccts, q->saccts, [&](share_acct *a) { return xdr_double(xdrs, &a->runTime); }))
        return FALSE;
    // These fields are present only when the queue's attribute bits say so. qAttrib was coded
    // further up, so the reader knows by now whether to expect them.
    if ((q->qAttrib & Q_ATTRIB_JOB_IDLE) && !xdrFields(xdrs, &q->job_idle, &q->detect_idle_after))
        return FALSE;
    if ((q->qAttrib & Q_ATTRIB_IDLE_ACTION) && !str(xdrs, &q->idle_action))
        return FALSE;
    if (!xdr_int(xdrs, &q->availSlots))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_920)
        && (!xdrFields(xdrs, &q->availGPUs, &q->maxAvailSlots, &q->maxAvailGPUs, &q->availMemGB, &q->maxAvailMemGB)
            || !str(xdrs, &q->fairshare) || !str(xdrs, &q->ownership) || !str(xdrs, &q->hostshare)))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9220) && !queueJobSizes(xdrs, q, hdr))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9230) && !queueGpuRes(xdrs, q))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_10240) && !xdr_int(xdrs, &q->PJOBS))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_10241) && !xdr_float(xdrs, &q->weighted_ut))
        return FALSE;
    return !versionAbove(hdr, VN_RELEASE_10250) || xdr_int(xdrs, &q->cgroup);
}

// Codes the queue reply like the host reply but without a flag. A queue needs at least 4 + 8 *
// nIdx bytes, 92 with 11 indices.
bool_t xdr_queueInfoReply(XDR *xdrs, struct queueInfoReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        queueSlot.releaseIf(reply->queues);
        reply->queues = nullptr;
        reply->numQueues = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        return xdr_int(xdrs, &reply->numQueues) && xdr_int(xdrs, &reply->invalidQueue)
               && xdr_int(xdrs, &reply->nIdx)
               && encodeElements(xdrs, reply->queues, reply->numQueues, hdr, vorn::codec<xdr_queueInfoEnt>,
                                 &reply->nIdx);
    }
    reply->queues = nullptr;
    queueSlot.clear();
    if (!readReplyHead(xdrs, &reply->numQueues, &reply->invalidQueue, &reply->nIdx)
        || !fillSlot(xdrs, queueSlot, reply->numQueues, 4 + 8ull * static_cast<unsigned>(reply->nIdx), hdr,
                     vorn::codec<xdr_queueInfoEnt>, &reply->nIdx)) {
        reply->numQueues = 0;
        return FALSE;
    }
    // Set only after the last queue was read, so the caller sees a whole reply or none.
    reply->queues = queueSlot.items;
    return TRUE;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// Codes one user or group line. A name too long for the peer's storage is cut when sent and not
// refused.
bool_t xdr_userInfoEnt(XDR *xdrs, struct userInfoEnt *u, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        freeNull(u->user);
        return TRUE;
    }
    // A failed read must not leave an old pointer that the release would then free.
    if (decoding(xdrs))
        u->user = nullptr;
    // The name's storage holds 60 bytes with its terminating zero.
    if (!cutString(xdrs, &u->user, kUserNameMax, kUserNameMax - 1)
        || !xdrFields(xdrs, &u->procJobLimit, &u->maxJobs, &u->numStartJobs, &u->numJobs, &u->numPEND, &u->numRUN,
                      &u->numSSUSP, &u->numUSUSP, &u->numRESERVE))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9210) && !xdr_char(xdrs, &u->isGroup))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9221) && !xdr_int(xdrs, &u->maxPEND))
        return FALSE;
    return !versionAbove(hdr, VN_RELEASE_10240) || xdr_int(xdrs, &u->PJOBS);
} catch (const std::exception &) {
    // The cut copy of a long name is one allocation that can throw here.
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

bool_t xdr_userInfoReply(XDR *xdrs, struct userInfoReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        userSlot.releaseIf(reply->users);
        reply->users = nullptr;
        reply->numUsers = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        return xdr_int(xdrs, &reply->numUsers) && xdr_int(xdrs, &reply->invalidUser)
               && encodeElements(xdrs, reply->users, reply->numUsers, hdr, vorn::codec<xdr_userInfoEnt>, nullptr);
    }
    reply->users = nullptr;
    userSlot.clear();
    // The smallest size given is just the size word, so this check is coarser than for hosts and
    // queues; the window of each element catches the rest.
    if (!xdr_int(xdrs, &reply->numUsers) || !xdr_int(xdrs, &reply->invalidUser)
        || !fillSlot(xdrs, userSlot, reply->numUsers, 4, hdr, vorn::codec<xdr_userInfoEnt>, nullptr)) {
        reply->numUsers = 0;
        return FALSE;
    }
    reply->users = userSlot.items;
    return TRUE;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// Codes one group. Fields that the peer's version lacks are not touched, so after a decode they
// keep the zeros of the fresh array.
bool_t xdr_groupInfoEnt(XDR *xdrs, struct groupInfoEnt *g, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseGroupEnt(g);
        return TRUE;
    }
    // All four texts are cleared, including the two that older peers do not send, since
    // releaseGroupEnt frees all of them.
    if (decoding(xdrs))
        g->group = g->memberList = g->group_slots = g->admin = nullptr;
    if (!str(xdrs, &g->group) || !str(xdrs, &g->memberList))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_19)
        && (!str(xdrs, &g->group_slots) || !xdr_int(xdrs, &g->max_slots) || !str(xdrs, &g->admin)
            || !xdr_int(xdrs, &g->ujob_limit)))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9229) && !xdr_char(xdrs, &g->attr))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9230) && !xdrFields(xdrs, &g->max_jobs, &g->max_gpus))
        return FALSE;
    return !versionAbove(hdr, VN_RELEASE_10241)
           || xdrFields(xdrs, &g->maxAvailSlots, &g->usedSlots, &g->maxAvailMemGB, &g->usedMemGB, &g->weighted_ut);
}

// Codes a group reply whose decoded array belongs to the caller, who returns it through the free
// mode of this codec.
bool_t xdr_groupInfoReply(XDR *xdrs, struct groupInfoReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        releaseGroups(reply);
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        return xdr_int(xdrs, &reply->numGroups)
               && encodeElements(xdrs, reply->groups, reply->numGroups, hdr, vorn::codec<xdr_groupInfoEnt>, nullptr);
    }
    // What the reply pointed to before is dropped, not freed, so an earlier result has to be
    // released by the caller first.
    reply->groups = nullptr;
    if (!xdr_int(xdrs, &reply->numGroups)
        || !decodeElements(xdrs, &reply->groups, reply->numGroups, hdr, vorn::codec<xdr_groupInfoEnt>, nullptr,
                           releaseGroupEnt)) {
        reply->numGroups = 0;
        return FALSE;
    }
    return TRUE;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// Codes the extended group list. The groups follow one another without size words and without
// version tests, so a field added here would shift everything behind it for an older peer.
bool_t xdr_ugroupInfoReply(XDR *xdrs, struct ugroupInfoReply *reply, struct VNHeader *)
{
    if (freeing(xdrs)) {
        freeUgroupInfoReply(reply);
        return TRUE;
    }
    if (decoding(xdrs)) {
        // Frees the previous content, so the reply must be zeroed before its first decode. The
        // free function also sets groups to null, which the failure path relies on.
        freeUgroupInfoReply(reply);
        // Four string words and nine numbers at least per group.
        if (!xdr_int(xdrs, &reply->ngroups) || !countOk(xdrs, reply->ngroups, 52)
            || !allocZeroed(&reply->groups, reply->ngroups)) {
            reply->ngroups = 0;
            return FALSE;
        }
    } else if (!xdr_int(xdrs, &reply->ngroups) || (reply->ngroups > 0 && reply->groups == nullptr)) {
        return FALSE;
    }
    for (int i = 0; i < reply->ngroups; i++) {
        ugroupInfoEnt *g = &reply->groups[i];
        if (!str(xdrs, &g->group) || !str(xdrs, &g->memberList) || !str(xdrs, &g->admin)
            || !str(xdrs, &g->user_shares)
            || !xdrFields(xdrs, &g->attr, &g->max_slots, &g->ujob_limit, &g->max_jobs, &g->max_gpus, &g->numRun,
                          &g->numPend, &g->numRunJobs, &g->numGpus)) {
            // Only a decoder owns the groups it was filling. A failed encode leaves the caller's
            // records untouched.
            if (decoding(xdrs))
                freeUgroupInfoReply(reply);
            return FALSE;
        }
    }
    return TRUE;
}

// Releases everything a queue record holds but not the record, which may be an element of an
// array. Null is accepted.
void freeQueueInfo(struct queueInfoEnt *q)
{
    if (q == nullptr)
        return;
    // The heap texts of the record. A text member added to the struct and its codec needs a line
    // here too, or it leaks with every released queue.
    char **texts[] = {&q->queue, &q->description, &q->userList, &q->hostList, &q->windows, &q->hostSpec,
                      &q->windowsD, &q->defaultHostSpec, &q->admins, &q->preCmd, &q->postCmd,
                      &q->prepostUsername, &q->requeueEValues, &q->resReq, &q->jobStarter, &q->stopCond,
                      &q->resumeCond, &q->chkpntDir, &q->suspendActCmd, &q->resumeActCmd,
                      &q->terminateActCmd, &q->fairshare, &q->preemption, &q->ownership, &q->hostshare,
                      &q->idle_action, &q->ownership_hosts};
    for (char **t : texts)
        freeNull(*t);
    freeNull(q->loadSched);
    freeNull(q->loadStop);
    freeNull(q->jsizes);
    freeNull(q->gsizes);
    // The count is needed to free the accounts, so it is zeroed only afterwards; the GPU resources
    // below follow the same order.
    releaseAccts(q->saccts, q->numAccts);
    q->saccts = nullptr;
    q->numAccts = 0;
    releaseGpuRes(q->gpures, q->nGPURes);
    q->gpures = nullptr;
    q->nGPURes = 0;
}

// A second public name for the same release; the struct itself stays with the caller.
void vnFreeQueueInfoEnt(struct queueInfoEnt *qp)
{
    freeQueueInfo(qp);
}

// Frees the groups and their texts but not the reply. Entries that a failed decode did not reach
// are zeroed, so the full count can be walked.
void freeUgroupInfoReply(struct ugroupInfoReply *r)
{
    if (r->groups != nullptr) {
        for (int i = 0; i < r->ngroups; i++) {
            ugroupInfoEnt *g = &r->groups[i];
            freeNull(g->group);
            freeNull(g->memberList);
            freeNull(g->admin);
            freeNull(g->user_shares);
        }
        free(r->groups);
    }
    // Leaves the reply empty, so that it can be decoded into again or released once more without
    // harm.
    r->groups = nullptr;
    r->ngroups = 0;
}

} // extern "C"
