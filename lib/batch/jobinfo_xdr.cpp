// Codecs of the job queries and their replies: the two job-information
// requests, the head of a reply, the reply record with its job-group form,
// the job-information entry, tasks, the stream head and the small message,
// dependency and job-group records.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "record_xdr.h"
#include "core/cedge.h"
#include "vorn/batch_codecs.h"
#include "vorn/batch_error.h"
#include "core/xdr_shared.h"

using namespace vorn::rec;
using vorn::freeNull;
using vorn::xdrBoundedString;
using vorn::xdrFields;

namespace {

// Host names of the job records: string/64.
constexpr unsigned kHostChars = VN_MAXHOSTNAMELEN - 1;

// A time as it travels: a 32-bit unsigned word.
struct TimeWord {
    // Callers hand this word straight to the field codecs, so one TimeWord serves both directions:
    // filled from the record for encoding, overwritten by the stream when decoding.
    unsigned w;
    // Only the low 32 bits survive: a time of -1 travels as 4294967295, and with a wider time_t
    // the receiver stores 4294967295, since the word is widened as unsigned.
    explicit TimeWord(time_t t) : w(static_cast<unsigned>(t)) {}
    // Writes back only when decoding, so an encoder's record keeps its full time even if the upper
    // bits did not travel. Call it after the word has been read; before that it would store the
    // old value again.
    void store(const XDR *xdrs, time_t *t) const
    {
        if (decoding(xdrs))
            *t = static_cast<time_t>(w);
    }
};

// A message text travels when its time, read as the signed 32-bit word that
// travels, is above 0; both ends judge the same word.
bool msgTravels(time_t msgTime)
{
    // For example, 2147483648 becomes -2147483648 and sends no text, while 4294967301 is cut to 5
    // and does. A test on the full time_t would let an encoder send text that the decoder, seeing
    // only 5 or a negative word, judges differently.
    return static_cast<int32_t>(static_cast<uint32_t>(msgTime)) > 0;
}

// The average usage travels at version 20 and above 40.
bool avgRusageTravels(const VNHeader *hdr)
{
    // The gap matters: versions 33 and 40 get no average usage although they are above 20. A
    // missing header counts as not travelling.
    return hdr != nullptr &&
           (hdr->version == VN_RELEASE_20 || hdr->version > VN_RELEASE_40);
}

// Puts the version rule in one place for both the reply and the entry codec. Encoder and decoder
// must see the same header version, or every field after this one is read from the wrong position.
bool_t avgRusage(XDR *xdrs, jRusage *ru, VNHeader *hdr)
{
    if (avgRusageTravels(hdr))
        return xdr_jRusage(xdrs, ru, hdr);
    // Nothing comes from the stream here, so a decoder empties the record to keep the previous
    // job's average from showing. The lists are freed before the assignment, which would otherwise
    // lose their pointers.
    if (decoding(xdrs)) {
        freeJUsage(ru);
        *ru = jRusage{};
    }
    return TRUE;
}

// Counted arrays whose members travel back to back: the count was read
// already; a decoder allocates zeroed members for the record.
template <typename T>
bool_t plainMembers(XDR *xdrs, T **arr, int n, unsigned long long minBytes, VNHeader *hdr,
                    bool_t (*codec)(XDR *, T *, VNHeader *))
{
    // The count is tested against minBytes, the least a member takes on the wire, before any
    // memory is requested, so a corrupt count fails early instead of causing a huge allocation.
    if (decoding(xdrs)) {
        if (!countOk(xdrs, n, minBytes) || !allocZeroed(arr, n))
            return FALSE;
    } else if (n > 0 && *arr == nullptr) {
        // An encoder whose count promises members it does not have stops here rather than reading
        // through a null array.
        return FALSE;
    }
    // If a member fails, those already decoded stay in *arr; the caller must set its count to
    // match and release them.
    for (int i = 0; i < n; i++) {
        if (!codec(xdrs, &(*arr)[i], hdr))
            return FALSE;
    }
    return TRUE;
}

// Takes a header it does not use so that its signature fits the codec parameter of plainMembers.
// It also handles the free operation, which releaseRessUsages relies on.
bool_t ressUsage(XDR *xdrs, jRessUsage *r, VNHeader *)
{
    if (freeing(xdrs)) {
        freeNull(r->host);
        freeNull(r->device);
        freeNull(r->resource);
        return TRUE;
    }
    return xdrFields(xdrs, &r->index, &r->taskno, &r->value) && ownedStr(xdrs, &r->host) &&
           ownedStr(xdrs, &r->device) && ownedStr(xdrs, &r->resource);
}

// The members own strings and usage lists, so they go before the array that holds them. Pointer
// and count are cleared together, which lets a later release or decode run on the same record.
void releaseTasks(taskInfo **tasks, int *n, VNHeader *hdr)
{
    if (*tasks != nullptr) {
        for (int i = 0; i < *n; i++)
            releaseWith(xdr_taskInfo, &(*tasks)[i], hdr);
    }
    freeNull(*tasks);
    *n = 0;
}

void releaseRessUsages(jRessUsage **arr, int *n)
{
    if (*arr != nullptr) {
        // No stream is involved in a release: ressUsage looks only at x_op when freeing, so an
        // otherwise zeroed XDR is enough.
        XDR x{};
        x.x_op = XDR_FREE;
        for (int i = 0; i < *n; i++)
            ressUsage(&x, &(*arr)[i], nullptr);
    }
    freeNull(*arr);
    *n = 0;
}

// The tasks and resource uses of a job record: count, members, and the
// allocation and unscheduled texts around them.
// A record that held as many tasks (or resource uses) as the message brings
// decodes into them again, its texts' storage reused; otherwise the old ones
// go and fresh zeroed members come.
template <typename R>
bool_t tasksAndUsage(XDR *xdrs, R *r, VNHeader *hdr)
{
    // The count is read into a local because the record's own count still describes the old array,
    // and is needed both to compare sizes and to release the old members.
    int n = r->numTaskInfo;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    bool_t ok;
    // Example: a record holding 3 tasks that receives 3 decodes in place; one that receives 4
    // releases its 3 and allocates 4 zeroed ones. The null test covers a record with a count but
    // no array.
    if (decoding(xdrs) && n == r->numTaskInfo && r->taskInfos != nullptr) {
        ok = countOk(xdrs, n, 64);
        for (int i = 0; ok && i < n; i++) {
            // The usage decoder starts from empty lists.
            freeJUsage(&r->taskInfos[i].taskRusage);
            ok = xdr_taskInfo(xdrs, &r->taskInfos[i], hdr);
        }
    } else {
        if (decoding(xdrs))
            releaseTasks(&r->taskInfos, &r->numTaskInfo, hdr);
        // A task takes at least its fixed words and the usage record's.
        ok = plainMembers(xdrs, &r->taskInfos, n, 64, hdr, xdr_taskInfo);
        // Set before ok is tested, so that after a failure partway through the members the count
        // still covers the new array and the caller's release reaches the strings decoded so far.
        // If no array was allocated, the count is 0.
        if (decoding(xdrs))
            r->numTaskInfo = r->taskInfos != nullptr ? n : 0;
    }
    // The allocation text sits between the two lists on the wire, so it cannot be moved next to
    // the unscheduled text at the end.
    if (!ok || !ownedStr(xdrs, &r->allocation))
        return FALSE;
    n = r->numRessUsage;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    if (decoding(xdrs) && n == r->numRessUsage && r->ressUsages != nullptr) {
        // 24 bytes allows one word for each of the three values and for each of the three string
        // lengths.
        ok = countOk(xdrs, n, 24);
        for (int i = 0; ok && i < n; i++)
            ok = ressUsage(xdrs, &r->ressUsages[i], hdr);
    } else {
        if (decoding(xdrs))
            releaseRessUsages(&r->ressUsages, &r->numRessUsage);
        ok = plainMembers(xdrs, &r->ressUsages, n, 24, hdr, ressUsage);
        if (decoding(xdrs))
            r->numRessUsage = r->ressUsages != nullptr ? n : 0;
    }
    return ok && ownedStr(xdrs, &r->unscheduled);
}

// Shared by the reply and the entry codec. The time goes first because it tells the decoder
// whether a text follows.
bool_t msgAndTime(XDR *xdrs, time_t *msgTime, char **msg)
{
    TimeWord t(*msgTime);
    if (!xdr_u_int(xdrs, &t.w))
        return FALSE;
    // Must precede the test below: a decoder has to judge the time it just received, not the one
    // left in the record.
    t.store(xdrs, msgTime);
    if (msgTravels(*msgTime))
        return ownedStr(xdrs, msg);
    // With no text on the wire, the message of an earlier decode is dropped so that it is not
    // paired with the new time.
    if (decoding(xdrs))
        freeNull(*msg);
    return TRUE;
}

} // namespace

// ---- Requests ------------------------------------------------------------------

// A version-33 message carries no calling user; the decoded request then
// gets an empty one.
extern "C" bool_t xdr_jobInfoReq(XDR *xdrs, struct jobInfoReq *req, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        for (char **s : {&req->userName, &req->auth_user, &req->queue, &req->host, &req->jobName})
            freeNull(*s);
        return TRUE;
    }
    // A null header is treated like a version that does carry the calling user.
    bool noAuth = hdr != nullptr && hdr->version == VN_RELEASE_33;
    if (!ownedStr(xdrs, &req->userName))
        return FALSE;
    if (noAuth) {
        if (decoding(xdrs)) {
            freeNull(req->auth_user);
            // One zeroed byte is an empty string on the heap, so the free branch above can release
            // it like a decoded one.
            req->auth_user = static_cast<char *>(calloc(1, 1));
            if (req->auth_user == nullptr)
                return FALSE;
        }
    } else if (!ownedStr(xdrs, &req->auth_user)) {
        return FALSE;
    }
    // The job identifier travels as two separate words: the number here, the index as the very
    // last field after the strings. It can be put together only once both have been read.
    JobIdHalves id(xdrs, req->jobId);
    if (!xdrFields(xdrs, &id.number, &req->options) || !ownedStr(xdrs, &req->queue) ||
        !ownedStr(xdrs, &req->host) || !ownedStr(xdrs, &req->jobName) || !xdr_int(xdrs, &id.index))
        return FALSE;
    id.store(xdrs, &req->jobId);
    return TRUE;
}

extern "C" bool_t xdr_jobInfoReq2(XDR *xdrs, struct jobInfoReq2 *req, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        for (char **s : {&req->auth_user, &req->userName, &req->projectName, &req->jobName, &req->queue, &req->host})
            freeNull(*s);
        freeNull(req->jobIds);
        req->njobids = 0;
        return TRUE;
    }
    // Held in a local, the new count does not touch njobids while the strings are decoded; if one
    // of them fails, njobids still matches the old jobIds array.
    int n = req->njobids;
    if (!ownedStr(xdrs, &req->auth_user) || !ownedStr(xdrs, &req->userName) || !ownedStr(xdrs, &req->projectName) ||
        !ownedStr(xdrs, &req->jobName) || !ownedStr(xdrs, &req->queue) || !ownedStr(xdrs, &req->host) ||
        !xdrFields(xdrs, &n, &req->options))
        return FALSE;
    if (decoding(xdrs))
        freeNull(req->jobIds);
    // Each identifier takes 8 bytes on the wire, a number word and an index word, which is the
    // size the count is checked with.
    if (!countedStorage(xdrs, &req->jobIds, &req->njobids, n, 8))
        return FALSE;
    // Unlike the reply head, this request sends number and index of each job side by side, so
    // every identifier can be completed within its own pass.
    for (int i = 0; i < n; i++) {
        JobIdHalves id(xdrs, req->jobIds[i]);
        if (!xdrFields(xdrs, &id.number, &id.index))
            return FALSE;
        id.store(xdrs, &req->jobIds[i]);
    }
    return TRUE;
}

// ---- Reply head -------------------------------------------------------------------

namespace {

// Storage the reply head keeps for its caller: identifiers that grow with the
// largest reply, and host buffers rebuilt when a reply names more hosts.
struct {
    // Decoded heads point into this storage. It stays owned here: callers must not free it, and
    // the next decode overwrites or moves it.
    VN_LONG_INT *ids = nullptr;
    int idCap = 0;
    char **hosts = nullptr;
    // Number of host buffers, each VN_MAXHOSTNAMELEN bytes. It doubles as the count given to
    // freeStrings, so it must always match the hosts array.
    int hostCap = 0;
} headSlot;

// Records the error and gives the codec's failure value, so an allocation failure is reported in a
// single return.
bool_t headNoMemory()
{
    vnserrno = SE_NO_MEM;
    return FALSE;
}

} // namespace

// Wire order is both counts, all job numbers, all host names, then all job indices. Because the
// two halves of an identifier lie on either side of the hosts, both directions go through
// temporary int arrays.
extern "C" bool_t xdr_jobInfoHead(XDR *xdrs, struct jobInfoHead *head, struct VNHeader *hdr)
try {
    // Nothing to release: a decoded head owns neither its identifiers nor its host names, both
    // belong to headSlot.
    if (freeing(xdrs))
        return TRUE;
    int nJobs = head->numJobs;
    int nHosts = head->numHosts;
    if (!xdrFields(xdrs, &nJobs, &nHosts))
        return FALSE;
    if (encoding(xdrs)) {
        if ((nJobs > 0 && head->jobIds == nullptr) || (nHosts > 0 && head->hostNames == nullptr))
            return FALSE;
        // A negative count gives empty arrays; cast directly to size_t it would ask for an
        // enormous vector.
        std::vector<int> numbers(static_cast<size_t>(nJobs > 0 ? nJobs : 0));
        std::vector<int> indices(numbers.size());
        for (size_t i = 0; i < numbers.size(); i++)
            jobId64To32(head->jobIds[i], &numbers[i], &indices[i]);
        return vorn::xdrArray(xdrs, numbers.data(), static_cast<unsigned>(numbers.size())) &&
               xdr_array_string(xdrs, head->hostNames, VN_MAXHOSTNAMELEN - 1, nHosts) &&
               vorn::xdrArray(xdrs, indices.data(), static_cast<unsigned>(indices.size()));
    }
    // Every job takes two words and every host at least one.
    if (nJobs < 0 || nHosts < 0 || !vorn::countFits(xdrs, 2LL * nJobs + nHosts, 4))
        return FALSE;
    // These allocations rely on the check above having bounded nJobs. With 3 jobs and 2 hosts it
    // asks for 2 * 3 + 2 = 8 words; the LL factor keeps the doubling from overflowing int.
    std::vector<int> numbers(static_cast<size_t>(nJobs));
    std::vector<int> indices(numbers.size());
    if (!vorn::xdrArray(xdrs, numbers.data(), static_cast<unsigned>(nJobs)))
        return FALSE;
    if (nJobs > headSlot.idCap) {
        // The result goes to a separate pointer first, so if realloc fails the old block and its
        // capacity remain valid for the next call.
        auto *p = static_cast<VN_LONG_INT *>(realloc(headSlot.ids, static_cast<size_t>(nJobs) * sizeof(VN_LONG_INT)));
        if (p == nullptr)
            return headNoMemory();
        headSlot.ids = p;
        headSlot.idCap = nJobs;
    }
    if (nHosts > headSlot.hostCap) {
        // Growing starts over instead of extending: the old names need not be kept, since each
        // reply writes its own.
        freeStrings(&headSlot.hosts, &headSlot.hostCap);
        if (!allocZeroed(&headSlot.hosts, nHosts))
            return headNoMemory();
        // Set before the buffers exist so that the cleanup below covers the whole array. Slots not
        // reached yet are null from the zeroed allocation, which free accepts.
        headSlot.hostCap = nHosts;
        for (int i = 0; i < nHosts; i++) {
            headSlot.hosts[i] = static_cast<char *>(malloc(VN_MAXHOSTNAMELEN));
            if (headSlot.hosts[i] == nullptr) {
                freeStrings(&headSlot.hosts, &headSlot.hostCap);
                return headNoMemory();
            }
        }
    }
    // The counts stay 0 until everything has been read, so a failure in the hosts or indices
    // leaves a head that claims no entries, although its pointers are already set.
    head->numJobs = 0;
    head->numHosts = 0;
    head->jobIds = headSlot.ids;
    head->hostNames = headSlot.hosts;
    for (int i = 0; i < nHosts; i++) {
        if (!bufStr(xdrs, headSlot.hosts[i], VN_MAXHOSTNAMELEN))
            return FALSE;
    }
    if (!vorn::xdrArray(xdrs, indices.data(), static_cast<unsigned>(nJobs)))
        return FALSE;
    // Only now are both halves at hand: numbers came before the hosts, indices after them.
    for (int i = 0; i < nJobs; i++)
        jobId32To64(&headSlot.ids[i], numbers[static_cast<size_t>(i)], indices[static_cast<size_t>(i)]);
    head->numJobs = nJobs;
    head->numHosts = nHosts;
    return TRUE;
} catch (const std::exception &) {
    // The vectors throw when memory runs out. The exception is turned into a FALSE result here
    // because it must not leave an extern "C" function called from C code.
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// ---- Tasks -----------------------------------------------------------------------

extern "C" bool_t xdr_taskInfo(XDR *xdrs, struct taskInfo *task, struct VNHeader *hdr)
{
    // This branch is what releaseTasks reaches through releaseWith; a new owned string in the
    // record must be added to the list here as well.
    if (freeing(xdrs)) {
        for (char **s : {&task->command, &task->componentName, &task->tUUID, &task->execHost, &task->statusReason})
            freeNull(*s);
        freeJUsage(&task->taskRusage);
        return TRUE;
    }
    JobIdHalves id(xdrs, task->jobId);
    TimeWord start(task->startTime), end(task->endTime), update(task->lastUpdateTime);
    // The && chain fixes the wire order and stops at the first failure. The index half of the job
    // identifier comes last, far from its number, so neither may be moved.
    bool_t ok = xdrFields(xdrs, &id.number, &task->tSeqNo, &task->pid, &task->tid) &&
                ownedStr(xdrs, &task->command) && ownedStr(xdrs, &task->componentName) &&
                ownedStr(xdrs, &task->tUUID) && xdr_int(xdrs, &task->status) && ownedStr(xdrs, &task->execHost) &&
                xdr_jRusage(xdrs, &task->taskRusage, hdr) &&
                xdrFields(xdrs, &task->exitStatus, &task->exitCode) && ownedStr(xdrs, &task->statusReason) &&
                xdr_vnRusage(xdrs, &task->vnRusage, hdr) && xdrFields(xdrs, &start.w, &end.w, &update.w, &id.index);
    if (!ok)
        return FALSE;
    // Times and identifier are stored only after the whole task has been read; after a failure
    // they keep their old values, while the strings may already be new.
    start.store(xdrs, &task->startTime);
    end.store(xdrs, &task->endTime);
    update.store(xdrs, &task->lastUpdateTime);
    id.store(xdrs, &task->jobId);
    return TRUE;
}

// ---- Job-information reply ---------------------------------------------------------

namespace {

// Arrays the reply decoder keeps for its caller; they grow with the largest
// reply.
struct GrowArray {
    void *p = nullptr;
    // Counted in elements, not bytes, so each GrowArray must be used with one element type only.
    int cap = 0;

    // Returns the current block when it is large enough, and otherwise grows it, keeping old block
    // and capacity if realloc fails. A request for 0 on a fresh array returns null without any
    // failure, so callers must check n before taking null as an error.
    template <typename T>
    T *reserve(int n)
    {
        if (n > cap) {
            void *q = realloc(p, static_cast<size_t>(n) * sizeof(T));
            if (q == nullptr)
                return nullptr;
            p = q;
            cap = n;
        }
        return static_cast<T *>(p);
    }
};

// Each decoded reply points its loadSched, loadStop and reasonTb here, so the contents last only
// until the next reply is decoded; a caller that needs them longer has to copy them.
GrowArray replySched, replyStop, replyReasons;

// Leaves out loadSched, loadStop and reasonTb, which point into the shared arrays and must never
// be freed through a record. It runs on a free request, before a decode and after a failed one, so
// it has to work on an already released record.
void releaseReplyOwned(jobInfoReply *r, VNHeader *hdr)
{
    for (char **s : {&r->parentGroup, &r->jName, &r->execHome, &r->execCwd, &r->execUsername, &r->allocation,
                     &r->unscheduled, &r->msg, &r->combined_resreq})
        freeNull(*s);
    freeStrings(&r->toHosts, &r->numToHosts);
    freeJUsage(&r->runRusage);
    freeJUsage(&r->avgRusage);
    releaseTasks(&r->taskInfos, &r->numTaskInfo, hdr);
    releaseRessUsages(&r->ressUsages, &r->numRessUsage);
}

bool_t replyBody(XDR *xdrs, jobInfoReply *r, VNHeader *hdr)
{
    JobIdHalves id(xdrs, r->jobId);
    TimeWord start(r->startTime), end(r->endTime);
    // Decoded counts remain in locals until they have been checked and storage is there for them;
    // the record never announces elements it has no room for.
    int nToHosts = r->numToHosts, nIdx = r->nIdx, nReasons = r->numReasons;
    if (!xdrFields(xdrs, &id.number, &r->status, &r->reasons, &r->subreasons, &start.w, &end.w, &r->cpuTime,
                   &nToHosts, &nIdx, &nReasons, &r->userId) ||
        !bufStr(xdrs, r->userName, VN_MAXLSFNAMELEN))
        return FALSE;
    start.store(xdrs, &r->startTime);
    end.store(xdrs, &r->endTime);
    if (decoding(xdrs)) {
        // Each index needs 8 bytes, one float in each of the two load arrays; each reason needs
        // one int, and each host at least its length word. With nIdx of 11 that means 88 bytes.
        if (!countOk(xdrs, nIdx, 8) || !countOk(xdrs, nReasons, 4) || !countOk(xdrs, nToHosts, 4))
            return FALSE;
        float *sched = replySched.reserve<float>(nIdx);
        float *stop = replyStop.reserve<float>(nIdx);
        int *reasons = replyReasons.reserve<int>(nReasons);
        // Null counts as a failure only for a non-zero count, since reserve may return null when
        // nothing was asked for.
        if ((nIdx > 0 && (sched == nullptr || stop == nullptr)) || (nReasons > 0 && reasons == nullptr)) {
            vnserrno = SE_NO_MEM;
            return FALSE;
        }
        r->loadSched = sched;
        r->loadStop = stop;
        r->reasonTb = reasons;
        r->nIdx = nIdx;
        r->numReasons = nReasons;
    }
    // Negative counts are passed as 0: a cast alone would turn -1 into 4294967295 elements.
    if (!vorn::xdrPairs(xdrs, r->loadSched, r->loadStop, static_cast<unsigned>(nIdx > 0 ? nIdx : 0)) ||
        !vorn::xdrArray(xdrs, r->reasonTb, static_cast<unsigned>(nReasons > 0 ? nReasons : 0)))
        return FALSE;
    if (!strArray(xdrs, &r->toHosts, nToHosts, kHostChars))
        return FALSE;
    if (decoding(xdrs))
        r->numToHosts = nToHosts;
    if (!vorn::windowedElement(xdrs, r->jobBill, hdr, vorn::codec<xdr_submitReq>, nullptr))
        return FALSE;
    TimeWord reserve(r->reserveTime), update(r->jRusageUpdateTime);
    if (!xdrFields(xdrs, &r->exitStatus, &r->execUid) || !ownedStr(xdrs, &r->execHome) ||
        !ownedStr(xdrs, &r->execCwd) || !ownedStr(xdrs, &r->execUsername) ||
        !xdrFields(xdrs, &reserve.w, &r->jobPid, &update.w) || !xdr_jRusage(xdrs, &r->runRusage, hdr) ||
        !avgRusage(xdrs, &r->avgRusage, hdr))
        return FALSE;
    reserve.store(xdrs, &r->reserveTime);
    update.store(xdrs, &r->jRusageUpdateTime);
    TimeWord predicted(r->predictedStartTime);
    if (!xdr_u_int(xdrs, &predicted.w) || !xdr_u_short(xdrs, &r->port) ||
        !xdrFields(xdrs, &r->jobPriority, &id.index))
        return FALSE;
    predicted.store(xdrs, &r->predictedStartTime);
    id.store(xdrs, &r->jobId);
    // From here on, fields depend on the header's version. New ones must be added at the end
    // behind their own test, because an older peer stops reading where its release ended.
    if (atLeast(hdr, VN_RELEASE_80) && !tasksAndUsage(xdrs, r, hdr))
        return FALSE;
    // The inner tests follow rising releases: a peer from VN_RELEASE_9212 on, but below
    // VN_RELEASE_9221, gets the GPU fields and actual_runlimit but not last_cpu_ut.
    if (atLeast(hdr, VN_RELEASE_90)) {
        if (!msgAndTime(xdrs, &r->msgTime, &r->msg) ||
            !xdrFields(xdrs, &r->runTime, &r->idle_exception, &r->endReason))
            return FALSE;
        if (atLeast(hdr, VN_RELEASE_9211) &&
            !xdrFields(xdrs, &r->gpu_reserved, &r->max_ngpus, &r->gpu_ut, &r->gpu_idle_exception))
            return FALSE;
        if (atLeast(hdr, VN_RELEASE_9212) && !xdr_int(xdrs, &r->actual_runlimit))
            return FALSE;
        if (atLeast(hdr, VN_RELEASE_9221) && !xdr_float(xdrs, &r->last_cpu_ut))
            return FALSE;
    }
    // Peers tolerate a reply without the combined requirement.
    if (atLeast(hdr, VN_RELEASE_9231))
        (void)ownedStr(xdrs, &r->combined_resreq);
    // For older peers the reply ends before this limit and counts as complete. From
    // VN_RELEASE_10253 on the word must be there, even though the text before it may fail
    // unnoticed.
    return !atLeast(hdr, VN_RELEASE_10253) || xdr_int(xdrs, &r->effective_ptime_limit);
}

} // namespace

// The short form used for JGRP_NODE_GROUP. It fills only a few fields of the bill, and numToHosts
// travels as a bare number with no host names after it. Its field order differs from replyBody:
// predictedStartTime comes between start and end.
extern "C" bool_t xdr_jgrpInfoReply(XDR *xdrs, struct jobInfoReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs))
        return TRUE;
    submitReq *bill = reply->jobBill;
    if (bill == nullptr || reply->userName == nullptr)
        return FALSE;
    // The two bill strings are freed before decoding, so they must be null or heap strings on
    // entry; userName is a caller's buffer and is only emptied.
    if (decoding(xdrs)) {
        reply->userName[0] = '\0';
        freeNull(bill->dependCond);
        freeNull(bill->jobName);
    }
    JobIdHalves id(xdrs, reply->jobId);
    TimeWord start(reply->startTime), predicted(reply->predictedStartTime), end(reply->endTime),
        submitted(bill->submitTime);
    bool_t ok = xdrFields(xdrs, &id.number, &reply->status, &reply->reasons, &reply->subreasons, &start.w,
                          &predicted.w, &end.w, &reply->cpuTime, &reply->numToHosts, &reply->userId) &&
                bufStr(xdrs, reply->userName, VN_MAXLSFNAMELEN) && ownedStr(xdrs, &bill->dependCond) &&
                xdr_u_int(xdrs, &submitted.w) && ownedStr(xdrs, &bill->jobName) && xdr_int(xdrs, &id.index);
    if (!ok) {
        // A failed decode takes back both strings, so the bill never keeps one of them from a
        // half-read reply.
        if (decoding(xdrs)) {
            freeNull(bill->dependCond);
            freeNull(bill->jobName);
        }
        return FALSE;
    }
    start.store(xdrs, &reply->startTime);
    predicted.store(xdrs, &reply->predictedStartTime);
    end.store(xdrs, &reply->endTime);
    submitted.store(xdrs, &bill->submitTime);
    id.store(xdrs, &reply->jobId);
    return TRUE;
}

// A decode releases what the record got from the previous one, so the record
// must start zeroed; a failed decode releases what it decoded. userName and
// jobBill (with its buffers) are the caller's and must be present.
extern "C" bool_t xdr_jobInfoReply(XDR *xdrs, struct jobInfoReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        releaseReplyOwned(reply, hdr);
        return TRUE;
    }
    if (reply->jobBill == nullptr || reply->userName == nullptr)
        return FALSE;
    // Since this clears the task and usage lists, tasksAndUsage allocates fresh members for each
    // reply; reuse of old members only comes about for xdr_jobInfoEnt.
    if (decoding(xdrs))
        releaseReplyOwned(reply, hdr);
    // These leading fields are common to both forms. jType must be read first of all, as it
    // selects which body follows.
    bool_t ok = xdr_int(xdrs, &reply->jType) && ownedStr(xdrs, &reply->parentGroup) &&
                ownedStr(xdrs, &reply->jName) && vorn::xdrArray(xdrs, reply->counter, NUM_JGRP_COUNTERS);
    if (ok)
        ok = reply->jType == JGRP_NODE_GROUP ? xdr_jgrpInfoReply(xdrs, reply, hdr) : replyBody(xdrs, reply, hdr);
    if (!ok && decoding(xdrs))
        releaseReplyOwned(reply, hdr);
    return ok;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// ---- Job-information entry -----------------------------------------------------------

namespace {

// Unlike the reply, an entry owns its load and reason arrays, so they are freed here. Their counts
// are zeroed along with them because the next decode compares those counts to decide whether an
// array can be kept.
void releaseEntry(jobInfoEnt *j, VNHeader *hdr)
{
    for (char **s : {&j->user, &j->cwd, &j->subHomeDir, &j->fromHost, &j->execHome, &j->execCwd, &j->execUsername,
                     &j->parentGroup, &j->jName, &j->job_group, &j->allocation, &j->unscheduled, &j->msg,
                     &j->combined_resreq})
        freeNull(*s);
    releaseWith(xdr_submit, &j->submit, hdr);
    freeNull(j->reasonTb);
    j->numReasons = 0;
    freeNull(j->loadSched);
    freeNull(j->loadStop);
    j->nIdx = 0;
    freeStrings(&j->exHosts, &j->numExHosts);
    freeJUsage(&j->runRusage);
    freeJUsage(&j->avgRusage);
    releaseTasks(&j->taskInfos, &j->numTaskInfo, hdr);
    releaseRessUsages(&j->ressUsages, &j->numRessUsage);
}

// Same job data as replyBody but in another order and with strings owned by the entry, so a change
// to one layout does not carry over to the other. Tasks, message and GPU fields travel here at
// every version.
bool_t entryBody(XDR *xdrs, jobInfoEnt *j, VNHeader *hdr)
{
    if (!xdr_int(xdrs, &j->jType) || !ownedStr(xdrs, &j->parentGroup) || !ownedStr(xdrs, &j->jName) ||
        !vorn::xdrArray(xdrs, j->counter, NUM_JGRP_COUNTERS))
        return FALSE;
    // reserve and predicted are used for both of their trips: an encoder sends the same word
    // twice, and a decoder overwrites the first value before storing it.
    TimeWord submitted(j->submitTime), reserve(j->reserveTime), predicted(j->predictedStartTime);
    JobIdHalves id(xdrs, j->jobId);
    TimeWord start(j->startTime), end(j->endTime);
    int nExHosts = j->numExHosts, nIdx = j->nIdx, nReasons = j->numReasons;
    if (!xdrFields(xdrs, &submitted.w, &reserve.w, &predicted.w, &j->umask, &id.number, &j->status, &j->reasons,
                   &j->subreasons, &start.w, &end.w, &j->cpuTime, &nExHosts, &nIdx, &nReasons) ||
        !ownedStr(xdrs, &j->user) || !ownedStr(xdrs, &j->cwd) || !ownedStr(xdrs, &j->subHomeDir))
        return FALSE;
    // Only these three times are final at this point; reserve and predicted are stored after their
    // second reading further down.
    submitted.store(xdrs, &j->submitTime);
    start.store(xdrs, &j->startTime);
    end.store(xdrs, &j->endTime);
    if (decoding(xdrs)) {
        if (!countOk(xdrs, nIdx, 8) || !countOk(xdrs, nReasons, 4) || !countOk(xdrs, nExHosts, 4))
            return FALSE;
        // The previous job's arrays serve again when the sizes match.
        int schedCount = j->nIdx;
        // loadSched and loadStop share nIdx, so the first call gets a copy of the count. Given
        // j->nIdx itself, going from 11 to 12 indices would update it to 12, and the second call
        // would then take the old 11-element loadStop for one of the right size.
        if (!keepSized(&j->loadSched, &schedCount, nIdx) || !keepSized(&j->loadStop, &j->nIdx, nIdx) ||
            !keepSized(&j->reasonTb, &j->numReasons, nReasons))
            return FALSE;
    }
    if (!vorn::xdrPairs(xdrs, j->loadSched, j->loadStop, static_cast<unsigned>(nIdx > 0 ? nIdx : 0)) ||
        !vorn::xdrArray(xdrs, j->reasonTb, static_cast<unsigned>(nReasons > 0 ? nReasons : 0)) ||
        !ownedStr(xdrs, &j->fromHost) || !strArrayKeep(xdrs, &j->exHosts, &j->numExHosts, nExHosts, kHostChars))
        return FALSE;
    if (!vorn::windowedElement(xdrs, &j->submit, hdr, vorn::codec<xdr_submit>, nullptr))
        return FALSE;
    // reserveTime and predictedStartTime travel twice; the second wins.
    TimeWord update(j->jRusageUpdateTime);
    if (!xdrFields(xdrs, &j->exitStatus, &j->execUid) || !ownedStr(xdrs, &j->execHome) ||
        !ownedStr(xdrs, &j->execCwd) || !ownedStr(xdrs, &j->execUsername) ||
        !xdrFields(xdrs, &reserve.w, &j->jobPid, &update.w) || !xdr_jRusage(xdrs, &j->runRusage, hdr) ||
        !avgRusage(xdrs, &j->avgRusage, hdr))
        return FALSE;
    reserve.store(xdrs, &j->reserveTime);
    update.store(xdrs, &j->jRusageUpdateTime);
    if (!xdr_u_int(xdrs, &predicted.w) || !xdr_u_short(xdrs, &j->port) ||
        !xdrFields(xdrs, &j->jobPriority, &id.index) || !ownedStr(xdrs, &j->job_group))
        return FALSE;
    predicted.store(xdrs, &j->predictedStartTime);
    id.store(xdrs, &j->jobId);
    // endReason is text in a buffer inside the entry, bounded by its size, whereas the reply
    // record sends it as a plain field.
    if (!tasksAndUsage(xdrs, j, hdr) || !msgAndTime(xdrs, &j->msgTime, &j->msg) ||
        !xdrFields(xdrs, &j->runTime, &j->idle_exception) || !bufStr(xdrs, j->endReason, sizeof j->endReason) ||
        !xdrFields(xdrs, &j->gpu_reserved, &j->max_ngpus, &j->gpu_ut, &j->gpu_idle_exception, &j->actual_runlimit,
                   &j->last_cpu_ut) ||
        !ownedStr(xdrs, &j->combined_resreq))
        return FALSE;
    // Only these closing fields depend on the version; for a peer below VN_RELEASE_10251 the entry
    // ends with combined_resreq.
    if (atLeast(hdr, VN_RELEASE_10251) && !xdrFields(xdrs, &j->req_gpus, &j->req_memgb, &j->pend_time))
        return FALSE;
    return !atLeast(hdr, VN_RELEASE_10253) || xdr_int(xdrs, &j->effective_ptime_limit);
}

} // namespace

// Everything a decode allocates belongs to the record. A decode replaces the
// previous decode's content (reusing text storage where it fits), so the
// record must start zeroed; a failed decode releases what it decoded.
extern "C" bool_t xdr_jobInfoEnt(XDR *xdrs, struct jobInfoEnt *job, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        releaseEntry(job, hdr);
        return TRUE;
    }
    // Only the usage records are emptied beforehand. A full releaseEntry, as the reply codec does
    // it, would throw away the texts, arrays and tasks that entryBody can use again.
    if (decoding(xdrs)) {
        // The usage decoder starts from empty lists.
        freeJUsage(&job->runRusage);
        freeJUsage(&job->avgRusage);
    }
    bool_t ok = entryBody(xdrs, job, hdr);
    // An encoder's record belongs to its caller and is left alone on failure; only a half-decoded
    // one is released.
    if (!ok && decoding(xdrs))
        releaseEntry(job, hdr);
    return ok;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// ---- Stream head and the small records -------------------------------------------

// An older peer's head may end before the host count: no hosts then.
extern "C" bool_t xdr_jobInfos(XDR *xdrs, struct jobInfos *infos, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeStrings(&infos->hostNames, &infos->numHosts);
        return TRUE;
    }
    // The job count is required from every peer; only what follows it may be absent.
    if (!xdr_int(xdrs, &infos->numjobs))
        return FALSE;
    int n = infos->numHosts;
    if (decoding(xdrs)) {
        // The old names go before the count is tried, so that a head ending here leaves an empty
        // host list and not the one from the previous decode.
        freeStrings(&infos->hostNames, &infos->numHosts);
        if (!xdr_int(xdrs, &n))
            return TRUE;
    } else if (!xdr_int(xdrs, &n)) {
        return FALSE;
    }
    // Host names have no length limit of their own here, unlike the job records, which stop at
    // kHostChars.
    if (!strArray(xdrs, &infos->hostNames, n, UINT_MAX))
        return FALSE;
    // Set only after all names have been decoded, so the count never runs ahead of the array.
    if (decoding(xdrs))
        infos->numHosts = n;
    return TRUE;
}

extern "C" bool_t xdr_vnMsg(XDR *xdrs, struct vnMsg *m, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(m->msg);
        return TRUE;
    }
    // Here the text travels whatever the time is; the rule of msgTravels applies only to the job
    // records.
    TimeWord t(m->t);
    if (!xdr_u_int(xdrs, &t.w) || !plainStr(xdrs, &m->msg))
        return FALSE;
    t.store(xdrs, &m->t);
    return TRUE;
}

extern "C" bool_t xdr_jobdep(XDR *xdrs, struct job_dep *dep, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(dep->dependency);
        freeNull(dep->jobid);
        return TRUE;
    }
    // Both strings come before the two status fields, and the chain stops at the first that fails.
    return plainStr(xdrs, &dep->dependency) && plainStr(xdrs, &dep->jobid) &&
           xdrFields(xdrs, &dep->jstatus, &dep->depstatus);
}

extern "C" bool_t xdr_jgroup(XDR *xdrs, struct job_group *grp, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(grp->group_name);
        return TRUE;
    }
    return plainStr(xdrs, &grp->group_name) && xdr_int(xdrs, &grp->max_jobs);
}
