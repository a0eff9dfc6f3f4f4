// Codecs of the cluster-information protocol and the library-owned storage
// their reply decoders fill.
#include "lsclient/clusterinfo_xdr.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/mallocptr.h"
#include "core/util.h"
#include "vorn/error.h"
#include "vorn/log.h"

extern "C" {
// Encodes, decodes and frees the requests and replies that carry cluster, host, load and resource
// information, with the direction taken from x_op of the stream. The decoders of the host,
// cluster, load and resource-table replies fill static slots and point the caller's struct into
// them, so such a reply lasts until the next decode of its kind or until it is freed. Host and
// cluster replies also share one dictionary, so decoding either of them ends the names the other
// points to. Counts go over the wire ahead of what they size; in a host reply the dictionary must
// come before the hosts, because its resource count shapes their bitmaps. The slots are plain
// globals, so two decodes must not overlap.
int sharedResConfigured_ = 0;
}

namespace {

using vorn::codec;
using vorn::countFits;
using vorn::freeNull;
using vorn::versionAbove;
using vorn::xdrAllocArray;
using vorn::xdrBoundedString;
using vorn::xdrArray;
using vorn::xdrFields;
using vorn::xdrFixedString;
using vorn::xdrPairs;
using vorn::xdrResizeArray;

// Bits of the host type word.
constexpr u_int kWindowsFollow = 0x80000000u;
// The type index takes bits 16 to 30 of the word, the model index bits 0 to 15, and bit 31 is left
// for kWindowsFollow. That is why the type gets 15 bits and the model 16.
constexpr u_int kTypeIndexMask = 0x7FFFu;
constexpr u_int kModelIndexMask = 0xFFFFu;

// Host flag: shared resources are configured on the host.
constexpr int kFlagSharedRes = 0x4;

// One less than the name size, which leaves room for the terminating null.
constexpr unsigned kNameMax = VN_MAXLSFNAMELEN - 1;
constexpr unsigned kWindowsMax = 4095;
constexpr int kListHostMax = 64;

bool decoding(const XDR *xdrs)
{
    return xdrs->x_op == XDR_DECODE;
}

bool freeing(const XDR *xdrs)
{
    return xdrs->x_op == XDR_FREE;
}

// A negative index would fill the packed type word with sign bits, so -1 and anything above
// VN_UNKNOWN_INDEX become VN_UNKNOWN_INDEX before the masks are applied.
int clampIndex(int index)
{
    return (index < 0 || index > VN_UNKNOWN_INDEX) ? VN_UNKNOWN_INDEX : index;
}

// Words of a bitmap over n items: none for 0, else n/32 + 1.
int bitmapWords(int n)
{
    // The word count is not sent, so both ends must derive it the same way: 31 items give 1 word,
    // and 32 give 2 although one would hold them.
    return n == 0 ? 0 : n / 32 + 1;
}

// Frees n strings of an array and the array.
void freeStrings(char **&arr, int n)
{
    // The null test allows a record whose count was read but whose array was never allotted.
    // Entries never filled are null, which free accepts.
    for (int i = 0; arr != nullptr && i < n; i++)
        free(arr[i]);
    freeNull(arr);
}

// A counted list of strings: the count is coded first; a decoder allocates
// the array and each string (of at most maxlen bytes) and cleans up after
// itself when one fails. Free mode frees both.
bool_t stringList(XDR *xdrs, int *count, char ***list, unsigned maxlen)
{
    // In free mode xdr_int leaves the count alone and succeeds, so the record's own count steers
    // the release below.
    if (!xdr_int(xdrs, count))
        return FALSE;
    if (freeing(xdrs)) {
        freeStrings(*list, *count);
        return TRUE;
    }
    // The count drops to 0 together with the missing array, so that a later free of the record
    // does not walk a list that is not there.
    if (decoding(xdrs) && !xdrAllocArray(xdrs, list, *count)) {
        *count = 0;
        return FALSE;
    }
    // An encoder whose count has no list behind it fails here, when the count is already in the
    // stream; the message must then be given up.
    if (*count > 0 && *list == nullptr)
        return FALSE;
    for (int i = 0; i < *count; i++) {
        if (!xdrBoundedString(xdrs, &(*list)[i], maxlen)) {
            if (decoding(xdrs)) {
                // Releases the strings before entry i, then the array: a failure at i = 2 frees
                // entries 0 and 1.
                freeStrings(*list, i);
                *count = 0;
            }
            return FALSE;
        }
    }
    return TRUE;
}

// Texts of a string array behind its count, through xdr_array_string.
bool_t stringArray(XDR *xdrs, int count, char ***list, int maxlen)
{
    // The count is coded by the caller and comes in by value. A caller whose decode fails must
    // reset its own count if count and list are to agree, as xdr_decisionReq does.
    if (freeing(xdrs)) {
        // In free mode this pass releases the texts, so it has to run while the array that points
        // to them still exists.
        if (*list != nullptr)
            xdr_array_string(xdrs, *list, maxlen, count);
        freeNull(*list);
        return TRUE;
    }
    if (decoding(xdrs) && !xdrAllocArray(xdrs, list, count))
        return FALSE;
    if (count > 0 && *list == nullptr)
        return FALSE;
    if (!xdr_array_string(xdrs, *list, maxlen, count)) {
        if (decoding(xdrs))
            freeNull(*list);
        return FALSE;
    }
    return TRUE;
}

// A count and its bitmap of count/32 + 1 words (none for 0).
bool_t countedBitmap(XDR *xdrs, int *count, int **bitmap)
{
    if (!xdr_int(xdrs, count))
        return FALSE;
    // Free mode needs just the pointer, not the word count, and so comes before the test for a
    // negative count.
    if (freeing(xdrs)) {
        freeNull(*bitmap);
        return TRUE;
    }
    if (*count < 0)
        return FALSE;
    // A count of 40 gives 40/32 + 1 = 2 words. The sender derives the same number, so the words
    // follow without a length of their own.
    int words = bitmapWords(*count);
    if (decoding(xdrs) && !xdrAllocArray(xdrs, bitmap, words))
        return FALSE;
    if (words > 0 && *bitmap == nullptr)
        return FALSE;
    for (int i = 0; i < words; i++) {
        // A decode that fails here leaves the bitmap in the record, where the owner's release
        // finds it.
        if (!xdr_int(xdrs, &(*bitmap)[i]))
            return FALSE;
    }
    return TRUE;
}

// The sign is tested before the cast, since -1 would turn into 4294967295 elements.
bool_t floats(XDR *xdrs, float *arr, int n)
{
    return n >= 0 && vorn::xdrArray(xdrs, arr, static_cast<unsigned>(n));
}

// ---- reply dictionary ------------------------------------------------------

// The names of the last decoded reply dictionary; shared by the host and the
// cluster replies, as the records built from either point into it.
struct DictStore {
    // The array behind the dictionary's resource names. Its strings belong to names, so release
    // frees just the array.
    char **resName = nullptr;
    // Owns the decoded strings of resources, host types and host models alike; the pointers in the
    // dictionary records are borrowed from here.
    std::vector<char *> names;

    // Strings are freed through names alone. Freeing them through resName as well would free the
    // resource names twice.
    void release()
    {
        for (char *n : names)
            free(n);
        names.clear();
        freeNull(resName);
    }
};

// Decoding any dictionary refills this one store, whichever record the caller passes in.
DictStore dictStore;
// The record that host and cluster replies hand out as shortLsInfo. Its nRes also bounds the
// bitmap pairs xdr_shortHInfo accepts, so it must hold the dictionary of the reply being decoded.
shortVnInfo dictSlot;

// Drops the pointers without freeing them, as dictStore owns the strings. The cpuFactors keep
// their old values, but with nModels at 0 none of them counts.
void clearDictRecord(shortVnInfo *info)
{
    info->nRes = info->nTypes = info->nModels = 0;
    info->resName = nullptr;
    memset(info->hostTypes, 0, sizeof(info->hostTypes));
    memset(info->hostModels, 0, sizeof(info->hostModels));
}

// A name enters the store as soon as it is decoded, so that when a later one fails,
// dictStore.release still reaches it.
bool_t dictName(XDR *xdrs, char **name)
{
    if (!xdrBoundedString(xdrs, name, kNameMax))
        return FALSE;
    if (decoding(xdrs))
        dictStore.names.push_back(*name);
    return TRUE;
}

// ---- hosts -----------------------------------------------------------------

// The windows text of every host that sent none; never freed.
char noWindows[] = "-";

// The shared placeholder is static storage and must not reach free, so it is told apart by its
// address, not by its text.
void releaseWindows(shortHInfo *h)
{
    if (h->windows != noWindows)
        free(h->windows);
    h->windows = nullptr;
}

// The host records of the last decoded host-information reply: the first n
// of capacity records hold its hosts and the rest are zero; nIndex and nRes
// give the shape of their allotted thresholds and bitmaps.
struct HostSlot {
    shortHInfo *hosts = nullptr;
    int n = 0;
    // Can exceed n after a smaller reply reused the array. It is kept so that a later reply can
    // grow back into the same storage.
    int capacity = 0;
    // No real reply has a negative index or resource count, so the -1 here and in nRes makes an
    // empty slot differ from any shape.
    int nIndex = -1;
    int nRes = -1;
};

// Owns the array that reply->hostMatrix points to after a decode.
HostSlot hostSlot;

// For each block, xdr_vnfree first runs the block's codec in free mode to release the arrays
// inside, and then the block itself goes. The other order would lose the arrays.
void releaseExtBlocks(shortHInfo *h)
{
    if (h->cpuInfo != nullptr) {
        xdr_vnfree(codec<xdr_cpuInfo>, h->cpuInfo, nullptr);
        freeNull(h->cpuInfo);
    }
    if (h->nicInfo != nullptr) {
        xdr_vnfree(codec<xdr_nicInfo>, h->nicInfo, nullptr);
        freeNull(h->nicInfo);
    }
    if (h->diskIOInfo != nullptr) {
        xdr_vnfree(codec<xdr_diskIOInfo>, h->diskIOInfo, nullptr);
        freeNull(h->diskIOInfo);
    }
}

// What the builder of the caller's records may take over: the load vector
// and the GPU array.
void releaseHandedOver(shortHInfo *h)
{
    // The counts are cleared with their pointers, because the decoders read them as the size of
    // the storage they may reuse.
    freeNull(h->li);
    h->numIndex = 0;
    freeNull(h->gpuInfo.gpus);
    h->gpuInfo.nGpus = 0;
}

// What the reply decoder allotted to one record.
void releaseAllotted(shortHInfo *h)
{
    releaseExtBlocks(h);
    releaseWindows(h);
    // The thresholds head the block that also holds both bitmaps.
    freeNull(h->busyThreshold);
    // Both pointed into the block just freed, so they are dropped and not freed on their own.
    h->resBitMaps = h->DResBitMaps = nullptr;
}

// Everything of a reply's hosts, for a failed decode and for free mode.
void releaseHosts(shortHInfo *hosts, int n)
{
    // This loop has to come first: freeupShortHInfo frees the array itself and does not touch the
    // load vectors or GPU arrays.
    for (int i = 0; hosts != nullptr && i < n; i++)
        releaseHandedOver(&hosts[i]);
    freeupShortHInfo(hosts, n);
}

// Words in the block allotHost divides up, and the two must change together. With 11 indices and
// 40 resources it is 12 thresholds, 2 resource words and 0 + 1 + 2 = 3 dynamic words, 17 in all.
size_t allotWords(int nIndex, int nRes)
{
    return static_cast<size_t>(nIndex) + 1 + static_cast<size_t>(nRes / 32) + 1 + static_cast<size_t>(nIndex / 32)
        + static_cast<size_t>(nRes / 32) + 2;
}

// Readies a record of the previous reply for a host of the next one. The
// extension blocks, the load vector and the GPU array stay, as their
// decoders resize them, and so does the threshold and bitmap block, cleared,
// when its shape is the same; the rest is released and every other field
// cleared, so that nothing of the previous host shows through a field the
// next one does not send.
void recycleHost(shortHInfo *h, bool sameShape, size_t words)
{
    // What stays is moved into this zeroed record and nulled in the old one, which keeps the
    // release calls below from freeing it.
    shortHInfo kept{};
    kept.cpuInfo = std::exchange(h->cpuInfo, nullptr);
    kept.nicInfo = std::exchange(h->nicInfo, nullptr);
    kept.diskIOInfo = std::exchange(h->diskIOInfo, nullptr);
    kept.li = std::exchange(h->li, nullptr);
    // A count without its vector would make xdr_shortHInfo believe it has room to reuse, so the
    // count is kept only along with li.
    kept.numIndex = kept.li != nullptr ? h->numIndex : 0;
    kept.gpuInfo = std::exchange(h->gpuInfo, gpu_info{});
    // The bitmap pointers are offsets into the block that depend on nIndex and nRes, so a block of
    // another shape cannot be carried over.
    if (sameShape && h->busyThreshold != nullptr) {
        // Leaves the block as calloc would, which lets allotHost accept it as it is.
        memset(h->busyThreshold, 0, words * sizeof(int));
        kept.busyThreshold = std::exchange(h->busyThreshold, nullptr);
        kept.resBitMaps = h->resBitMaps;
        kept.DResBitMaps = h->DResBitMaps;
    }
    // What was moved out is null by now, so these two calls free the windows text and, when the
    // shape changed, the threshold block.
    releaseHandedOver(h);
    releaseAllotted(h);
    *h = kept;
}

// Makes hostSlot n records for hosts of the given shape, from the previous
// reply's records. A reply about as large as the last one, as every poll of
// the same cluster brings, is decoded into the same array: clearing records
// already in place costs a fraction of faulting in a fresh zeroed array
// each time. Its first *stale records still hold the previous hosts, for
// recycleHost to ready each just before it is decoded, while it is in the
// cache anyway. Otherwise the records' storage moves to an array of n, and a
// much smaller reply gives the large array back. False when memory runs out,
// with nothing of the previous reply left.
bool takeHostRecords(HostSlot &old, int n, int nIndex, int nRes, int *stale)
{
    bool sameShape = old.nIndex == nIndex && old.nRes == nRes;
    size_t words = allotWords(nIndex, nRes);
    *stale = 0;
    // A reply without hosts takes the other path, which leaves the slot with no array and releases
    // what the old one held.
    if (n > 0 && vorn::keepsArray(n, old.capacity)) {
        // Hosts beyond the new count are released and zeroed to keep the rule that records past n
        // are zero. Going from 100 hosts to 90 in the same array clears records 90 to 99 and
        // leaves 90 stale ones.
        for (int i = n; i < old.n; i++) {
            releaseHandedOver(&old.hosts[i]);
            releaseAllotted(&old.hosts[i]);
            old.hosts[i] = shortHInfo{};
        }
        // Records from old.n on are zero already.
        *stale = std::min(n, old.n);
        // The old capacity is carried along, not n, since the array has not shrunk.
        hostSlot = HostSlot{old.hosts, n, old.capacity, nIndex, nRes};
        return true;
    }
    shortHInfo *hosts = nullptr;
    if (n > 0 && (hosts = static_cast<shortHInfo *>(calloc(static_cast<size_t>(n), sizeof(shortHInfo)))) == nullptr) {
        // The caller has already emptied hostSlot, so old is the last holder of these records.
        releaseHosts(old.hosts, old.n);
        return false;
    }
    // Records are readied here at once, so stale stays 0 on this path. The swap puts a zero record
    // back into the old array, and the release below then frees only the hosts that found no place
    // in the new one.
    for (int i = 0; i < n && i < old.n; i++) {
        recycleHost(&old.hosts[i], sameShape, words);
        std::swap(hosts[i], old.hosts[i]);
    }
    releaseHosts(old.hosts, old.n);
    // The new array holds exactly n records, so count and capacity start out equal.
    hostSlot = HostSlot{hosts, n, n, nIndex, nRes};
    return true;
}

// Covers all n records, including those a failed decode never reached, which still hold storage of
// the previous reply or are zero.
void releaseHostSlot()
{
    releaseHosts(hostSlot.hosts, hostSlot.n);
    hostSlot = HostSlot{};
}

// Allots the thresholds and bitmaps of one reply host in one zeroed block:
// nIndex + 1 thresholds, nRes/32 + 1 resource words and nIndex/32 + nRes/32 + 2
// dynamic-resource words.
bool allotHost(shortHInfo *h, int nIndex, int nRes)
{
    // recycleHost left a cleared block of the right shape, so there is nothing to allot.
    if (h->busyThreshold != nullptr)
        return true;
    size_t thresholds = static_cast<size_t>(nIndex) + 1;
    size_t resWords = static_cast<size_t>(nRes / 32) + 1;
    // Thresholds and bitmap words share one block counted in ints, which works only if a float
    // takes the same space.
    static_assert(sizeof(float) == sizeof(int));
    void *block = calloc(allotWords(nIndex, nRes), sizeof(int));
    if (block == nullptr)
        return false;
    // This pointer is the start of the allotment and so the one to free; the two bitmap pointers
    // lie inside it.
    h->busyThreshold = static_cast<float *>(block);
    h->resBitMaps = reinterpret_cast<int *>(h->busyThreshold + thresholds);
    // With 11 indices and 40 resources, resBitMaps starts at word 12 and DResBitMaps at word 14,
    // with 3 words left up to the end at 17.
    h->DResBitMaps = h->resBitMaps + resWords;
    return true;
}

template <typename Block>
bool_t extBlock(XDR *xdrs, Block **block, VNHeader *hdr, bool_t (*blockCodec)(XDR *, Block *, VNHeader *))
{
    if (xdrs->x_op == XDR_ENCODE && *block == nullptr) {
        // A host without the block sends it as empty: a count of 0.
        Block empty{};
        return blockCodec(xdrs, &empty, hdr);
    }
    // A fresh block is zeroed so that the codec finds null arrays and a count of 0 to resize from.
    // It is hung on the record before the codec runs, so a failed decode is released along with
    // the host.
    if (decoding(xdrs) && *block == nullptr
        && (*block = static_cast<Block *>(calloc(1, sizeof(Block)))) == nullptr)
        return FALSE;
    return blockCodec(xdrs, *block, hdr);
}

// Network interfaces and disks share one wire form: a count, then per entry
// a name and the in and out traffic.
template <typename Block>
bool_t trafficBlock(XDR *xdrs, Block *b, int *count)
{
    // The count comes as a pointer of its own because the two record types name the field
    // differently.
    if (freeing(xdrs)) {
        freeStrings(b->device, *count);
        freeNull(b->in);
        freeNull(b->out);
        *count = 0;
        return TRUE;
    }
    // The old names must go before the new count is read, as only the old count tells how many
    // there are.
    if (decoding(xdrs)) {
        // The arrays are resized, not replaced: a reused block keeps its
        // storage when the count stays the same.
        for (int i = 0; b->device != nullptr && i < *count; i++)
            free(b->device[i]);
        *count = 0;
    }
    // While decoding, the count is already 0 here. If this read fails, a later free of the block
    // does not go over the names freed above a second time.
    if (!xdr_int(xdrs, count))
        return FALSE;
    if (decoding(xdrs)) {
        // The three arrays are sized together; when one cannot be, all three go, so that the count
        // describes each of them.
        if (!xdrResizeArray(xdrs, &b->device, *count) || !xdrResizeArray(xdrs, &b->in, *count)
            || !xdrResizeArray(xdrs, &b->out, *count)) {
            freeNull(b->device);
            freeNull(b->in);
            freeNull(b->out);
            *count = 0;
            return FALSE;
        }
        if (*count > 0)
            memset(b->device, 0, static_cast<size_t>(*count) * sizeof(*b->device));
    }
    if (*count > 0 && (b->device == nullptr || b->in == nullptr || b->out == nullptr))
        return FALSE;
    // On failure the arrays and the count stay in the block. Names not reached are null from the
    // clearing above, so the block can be released as it stands.
    for (int i = 0; i < *count; i++) {
        if (!xdr_var_string(xdrs, &b->device[i]) || !xdrFields(xdrs, &b->in[i], &b->out[i]))
            return FALSE;
    }
    return TRUE;
}

// Clears a GPU entry that a decode filled before, as a zeroed one is: its
// fields and the partitions it used, as those after them were never written.
void clearGpu(gpuAttr *g)
{
    // xdr_gpuInfo stores nmigs from the wire before it checks the range, so the value is clamped
    // before it sizes a memset.
    int used = std::clamp(g->nmigs, 0, VN_MAXMIGS);
    // Clears what lies ahead of migs. A field declared after migs would keep its old value, so new
    // ones belong before it.
    memset(static_cast<void *>(g), 0, offsetof(gpuAttr, migs));
    memset(static_cast<void *>(g->migs), 0, static_cast<size_t>(used) * sizeof(migData));
}

// ---- clusters --------------------------------------------------------------

struct ClusterSlot {
    shortCInfo *clusters = nullptr;
    // Must match the array, since freeUpMemp walks that many records to find their lists and
    // bitmaps.
    int n = 0;
};

ClusterSlot clusterSlot;

void releaseClusterSlot()
{
    freeUpMemp(clusterSlot.clusters, clusterSlot.n);
    clusterSlot = ClusterSlot{};
}

// A cluster record before and after the place where the long form carries
// its dictionary.
bool_t clusterHead(XDR *xdrs, shortCInfo *c)
{
    if (!xdrFixedString(xdrs, c->clName, sizeof(c->clName))
        || !xdrFixedString(xdrs, c->masterName, sizeof(c->masterName))
        || !xdrFixedString(xdrs, c->managerName, sizeof(c->managerName)))
        return FALSE;
    // The pointers start as null so that a failure further on leaves nothing undefined to free.
    // Storage the record held before is not released here; that is up to the caller.
    if (decoding(xdrs)) {
        c->adminIds = nullptr;
        c->admins = nullptr;
        c->resBitMaps = c->hostTypeBitMaps = c->hostModelBitMaps = nullptr;
        c->nRes = c->nTypes = c->nModels = 0;
    }
    // The table gives the wire order, so an entry must not be moved. nAdmins comes last and is
    // known before the administrator lists that it sizes.
    int *ints[] = {&c->status,     &c->numServers, &c->numClients, &c->managerId,
                   &c->resClass,   &c->typeClass,  &c->modelClass, &c->numIndx,
                   &c->numUsrIndx, &c->usrIndxClass, &c->nAdmins};
    for (int *v : ints) {
        if (!xdr_int(xdrs, v))
            return FALSE;
    }
    // Free mode can rely on c->nAdmins, as the xdr_int calls above leave it unchanged in that
    // mode.
    if (freeing(xdrs)) {
        freeStrings(c->admins, c->nAdmins);
        freeNull(c->adminIds);
    } else {
        if (decoding(xdrs)
            && (!xdrAllocArray(xdrs, &c->admins, c->nAdmins) || !xdrAllocArray(xdrs, &c->adminIds, c->nAdmins))) {
            freeNull(c->admins);
            c->nAdmins = 0;
            return FALSE;
        }
        if (c->nAdmins > 0 && (c->admins == nullptr || c->adminIds == nullptr))
            return FALSE;
        // Names and ids alternate on the wire. A failure here leaves both arrays in the record for
        // its owner to free.
        for (int i = 0; i < c->nAdmins; i++) {
            if (!xdr_var_string(xdrs, &c->admins[i]) || !xdr_int(xdrs, &c->adminIds[i]))
                return FALSE;
        }
    }
    // The resource bitmap closes the head, because xdr_cInfo puts the dictionary right behind it
    // and before the type and model bitmaps.
    return countedBitmap(xdrs, &c->nRes, &c->resBitMaps);
}

// Stops at the first bitmap that fails; those already decoded stay in the record.
bool_t clusterTail(XDR *xdrs, shortCInfo *c)
{
    return countedBitmap(xdrs, &c->nTypes, &c->hostTypeBitMaps)
        && countedBitmap(xdrs, &c->nModels, &c->hostModelBitMaps);
}

// ---- dictionary ------------------------------------------------------------

resItem *resTableSlot = nullptr;

// ---- shared file systems ---------------------------------------------------

void releaseSharedFS(sharedFSInfo *fs)
{
    // Both string lists are freed by nFS, so the count is cleared last.
    freeStrings(fs->mount, fs->nFS);
    freeStrings(fs->server, fs->nFS);
    freeNull(fs->sizeGB);
    freeNull(fs->freeGB);
    fs->nFS = 0;
}

// ---- shared resources ------------------------------------------------------

// Allocates n zeroed records for a count already checked; sets vnerrno 23
// when memory runs out.
template <typename T>
bool allocOrNoMem(XDR *xdrs, T **arr, int n)
{
    // A negative count, or one the stream cannot hold, fails without touching vnerrno. That
    // separates a malformed message from a lack of memory.
    if (n < 0 || !countFits(xdrs, n))
        return false;
    if (!xdrAllocArray(xdrs, arr, n)) {
        vnerrno = VNERR_MALLOC;
        return false;
    }
    return true;
}

// Codes an array of records behind element size prefixes where a failed
// decode keeps the complete entries: the incomplete one is released at once
// and the count drops to what was decoded.
template <typename T>
bool_t keepCompleteArray(XDR *xdrs, T **arr, int *count, VNHeader *hdr, vnXdrCodec elem)
{
    // In free mode the element codec runs directly on each entry, since size prefixes exist only
    // on the wire.
    if (freeing(xdrs)) {
        for (int i = 0; *arr != nullptr && i < *count; i++)
            elem(xdrs, &(*arr)[i], hdr, nullptr);
        freeNull(*arr);
        *count = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        *arr = nullptr;
        if (!allocOrNoMem(xdrs, arr, *count)) {
            *count = 0;
            return FALSE;
        }
    }
    if (*count > 0 && *arr == nullptr)
        return FALSE;
    for (int i = 0; i < *count; i++) {
        if (!xdr_arrayElement(xdrs, &(*arr)[i], hdr, elem, nullptr)) {
            if (decoding(xdrs)) {
                // With 5 entries announced and a failure at index 3, entry 3 is released and the
                // count becomes 3. Entries 0 to 2 stay for the caller, although the result is
                // still FALSE.
                xdr_vnfree(elem, &(*arr)[i], hdr);
                *count = i;
            }
            return FALSE;
        }
    }
    return TRUE;
}

// ---- place lists -----------------------------------------------------------

bool_t placeList(XDR *xdrs, int *numHosts, placeInfo **list, VNHeader *hdr, bool noMemErrno)
{
    // A place entry is a fixed host name and a number, so freeing the array frees everything.
    if (freeing(xdrs)) {
        freeNull(*list);
        *numHosts = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        *list = nullptr;
        // The flag decides whether running out of memory sets vnerrno: xdr_jobXfer asks for it,
        // xdr_placeReply does not.
        bool ok = noMemErrno ? allocOrNoMem(xdrs, list, *numHosts) : xdrAllocArray(xdrs, list, *numHosts);
        if (!ok) {
            *numHosts = 0;
            return FALSE;
        }
    }
    if (*numHosts > 0 && *list == nullptr)
        return FALSE;
    for (int i = 0; i < *numHosts; i++) {
        if (!xdr_arrayElement(xdrs, &(*list)[i], hdr, codec<xdr_placeInfo>, nullptr)) {
            // Unlike keepCompleteArray, a failed decode keeps no entries, not even the complete
            // ones.
            if (decoding(xdrs)) {
                freeNull(*list);
                *numHosts = 0;
            }
            return FALSE;
        }
    }
    return TRUE;
}

// ---- load replies ----------------------------------------------------------

struct LoadSlot {
    char **indexNames = nullptr;
    // Names decoded so far, not the length of the array, so that a release after a failure frees
    // just those.
    int nNames = 0;
    // One allotment with the status words and load vectors of all entries; status and li of each
    // load point into it and are never freed singly.
    void *block = nullptr;
    hostLoad *loads = nullptr;

    // Order matters for the names, whose count is needed before it is cleared. Calling this on an
    // empty slot does nothing.
    void release()
    {
        freeStrings(indexNames, nNames);
        nNames = 0;
        freeNull(block);
        freeNull(loads);
    }
};

LoadSlot loadSlot;

} // namespace

extern "C" {

bool_t xdr_decisionReq(XDR *xdrs, struct decisionReq *req, struct VNHeader *)
{
    // The enum travels through an int, as xdr_int writes through an int pointer and an enum need
    // not have that size.
    int ofw = req->ofWhat;
    if (!xdr_int(xdrs, &ofw))
        return FALSE;
    if (decoding(xdrs)) {
        req->ofWhat = static_cast<enum ofWhat>(ofw);
        // Cleared before the next read can fail, so that a request decoded halfway holds no stray
        // pointer.
        req->preferredHosts = nullptr;
    }
    if (!xdr_int(xdrs, &req->options) || !xdrFixedString(xdrs, req->hostType, sizeof(req->hostType))
        || !xdr_int(xdrs, &req->numHosts) || !xdrFixedString(xdrs, req->resReq, sizeof(req->resReq))
        || !xdr_int(xdrs, &req->numPrefs))
        return FALSE;
    // numPrefs was coded just before and sizes this list, which therefore has to come last.
    if (!stringArray(xdrs, req->numPrefs, &req->preferredHosts, VN_MAXHOSTNAMELEN)) {
        if (decoding(xdrs))
            req->numPrefs = 0;
        return FALSE;
    }
    return TRUE;
}

bool_t xdr_shortVnInfo(XDR *xdrs, struct shortVnInfo *info, struct VNHeader *)
{
    if (freeing(xdrs)) {
        // A copy of the decoded record shares its resName with the store, so freeing either one
        // releases the names. A record whose names lie elsewhere is only cleared, and its owner
        // keeps them.
        if (info->resName == dictStore.resName || info == &dictSlot) {
            dictStore.release();
            clearDictRecord(&dictSlot);
        }
        clearDictRecord(info);
        return TRUE;
    }
    if (decoding(xdrs)) {
        // The store is about to be refilled, so dictSlot is cleared even when the caller decodes
        // into another record; its pointers would otherwise outlast the names.
        dictStore.release();
        clearDictRecord(&dictSlot);
        clearDictRecord(info);
    }
    bool_t ok = xdr_int(xdrs, &info->nRes) && xdr_int(xdrs, &info->nTypes) && xdr_int(xdrs, &info->nModels);
    if (ok && decoding(xdrs)) {
        // Types and models go into fixed arrays and are bounded by their sizes. The sum of the
        // three counts is formed as long long, since a resource count near INT_MAX would overflow
        // an int.
        ok = info->nTypes >= 0 && info->nTypes <= VN_MAXTYPES && info->nModels >= 0
            && info->nModels <= VN_MAXMODELS && info->nRes >= 0
            && countFits(xdrs, static_cast<long long>(info->nRes) + info->nTypes + info->nModels)
            && xdrAllocArray(xdrs, &info->resName, info->nRes);
        // Handed to the store at once, so the failure path below frees the array too. It is null
        // when one of the checks failed.
        dictStore.resName = info->resName;
    }
    if (ok && info->nRes > 0 && info->resName == nullptr)
        ok = FALSE;
    // Holds the encoder to the array limits as well; a decoder has passed them already.
    if (ok && (info->nTypes > VN_MAXTYPES || info->nModels > VN_MAXMODELS || info->nTypes < 0 || info->nModels < 0))
        ok = FALSE;
    // Resource names, type names, model names and then the model factors follow in this fixed
    // order, and none of them carries a count of its own here.
    for (int i = 0; ok && i < info->nRes; i++)
        ok = dictName(xdrs, &info->resName[i]);
    for (int i = 0; ok && i < info->nTypes; i++)
        ok = dictName(xdrs, &info->hostTypes[i]);
    for (int i = 0; ok && i < info->nModels; i++)
        ok = dictName(xdrs, &info->hostModels[i]);
    ok = ok && floats(xdrs, info->cpuFactors, info->nModels);
    // Only a decoder cleans up. A failed encode leaves the caller's dictionary untouched.
    if (!ok && decoding(xdrs)) {
        dictStore.release();
        clearDictRecord(info);
    }
    return ok;
}

bool_t xdr_gpuInfo(XDR *xdrs, struct gpu_info *gpu, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        // GPU entries hold their texts and partitions inline, so the array is all there is to
        // free.
        freeNull(gpu->gpus);
        gpu->nGpus = 0;
        return TRUE;
    }
    // Entries of a previous decode that the new one reuses.
    int kept = decoding(xdrs) && gpu->gpus != nullptr ? std::max(gpu->nGpus, 0) : 0;
    // Overwrites nGpus, which is why the number of reusable entries was worked out before.
    if (!xdrFields(xdrs, &gpu->nGpus, &gpu->sharedUt, &gpu->sharedMut))
        return FALSE;
    if (gpu->nGpus < 0)
        return FALSE;
    if (decoding(xdrs)) {
        if (!xdrResizeArray(xdrs, &gpu->gpus, gpu->nGpus)) {
            gpu->nGpus = 0;
            return FALSE;
        }
        // Going from 4 GPUs to 6 clears 4 old entries field by field and zeroes the 2 added ones
        // whole, as grown storage has undefined content. Going from 6 to 4 clears just 4.
        kept = std::min(kept, gpu->nGpus);
        for (int i = 0; i < kept; i++)
            clearGpu(&gpu->gpus[i]);
        if (gpu->nGpus > kept)
            memset(static_cast<void *>(gpu->gpus + kept), 0, static_cast<size_t>(gpu->nGpus - kept) * sizeof(gpuAttr));
    }
    if (gpu->nGpus > 0 && gpu->gpus == nullptr)
        return FALSE;
    for (int i = 0; i < gpu->nGpus; i++) {
        gpuAttr &g = gpu->gpus[i];
        if (!xdrFields(xdrs, &g.id, &g.gTotalMem, &g.gFreeMem, &g.gTemp, &g.gUt, &g.gMut)
            || !xdrFixedString(xdrs, g.gModel, sizeof(g.gModel)))
            return FALSE;
        // A peer up to VN_RELEASE_9229 sends neither uuid nor partitions; in a decoded entry they
        // then keep the zeros set above.
        if (versionAbove(hdr, VN_RELEASE_9229)) {
            if (!xdrFixedString(xdrs, g.uuid, sizeof(g.uuid)) || !xdr_int(xdrs, &g.nmigs))
                return FALSE;
            // Must precede the loop, as migs has room for VN_MAXMIGS entries and no more.
            if (g.nmigs < 0 || g.nmigs > VN_MAXMIGS)
                return FALSE;
            for (int m = 0; m < g.nmigs; m++) {
                migData &mig = g.migs[m];
                if (!xdrFixedString(xdrs, mig.mig_spec, sizeof(mig.mig_spec))
                    || !xdrFixedString(xdrs, mig.mig_uuid, sizeof(mig.mig_uuid)) || !xdr_int(xdrs, &mig.mig_maxmem)
                    || !xdr_int(xdrs, &mig.mig_freemem))
                    return FALSE;
            }
        }
        if (versionAbove(hdr, VN_RELEASE_10240) && !xdr_int(xdrs, &g.power))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_cpuInfo(XDR *xdrs, struct cpuInfo *cpu, struct VNHeader *)
{
    if (freeing(xdrs)) {
        freeNull(cpu->id);
        freeNull(cpu->ut);
        cpu->nCpus = 0;
        return TRUE;
    }
    // The CPU count is a short, unlike the int counts of the other blocks.
    if (!xdr_short(xdrs, &cpu->nCpus))
        return FALSE;
    if (cpu->nCpus < 0)
        return FALSE;
    if (decoding(xdrs)
        && (!xdrResizeArray(xdrs, &cpu->id, cpu->nCpus) || !xdrResizeArray(xdrs, &cpu->ut, cpu->nCpus))) {
        // Both arrays are dropped together, so that neither is left with a size the count does not
        // match.
        freeNull(cpu->id);
        freeNull(cpu->ut);
        cpu->nCpus = 0;
        return FALSE;
    }
    if (cpu->nCpus > 0 && (cpu->id == nullptr || cpu->ut == nullptr))
        return FALSE;
    return xdrPairs(xdrs, cpu->id, cpu->ut, static_cast<unsigned>(cpu->nCpus));
}

// Hands over nNics as the count; xdr_diskIOInfo does the same with nDisks, and trafficBlock does
// the work for both.
bool_t xdr_nicInfo(XDR *xdrs, struct nicInfo *nic, struct VNHeader *)
{
    return trafficBlock(xdrs, nic, &nic->nNics);
}

bool_t xdr_diskIOInfo(XDR *xdrs, struct diskIOInfo *disk, struct VNHeader *)
{
    return trafficBlock(xdrs, disk, &disk->nDisks);
}

bool_t xdr_shortHInfo(XDR *xdrs, struct shortHInfo *h, struct VNHeader *hdr, int *nIndexArg)
{
    // The number of thresholds is not part of the host record, so the caller passes it in. For a
    // decode the caller must also have attached the threshold and bitmap block, as
    // xdr_hostInfoReply does through allotHost.
    int nIndex = nIndexArg != nullptr ? *nIndexArg : 0;
    // The threshold and bitmap block is not freed here, because whoever allotted it owns it;
    // releaseAllotted does that for the reply's hosts.
    if (freeing(xdrs)) {
        releaseHandedOver(h);
        releaseExtBlocks(h);
        releaseWindows(h);
        return TRUE;
    }
    // A load vector the record still holds from its previous decode takes the
    // new one when it arrives and goes when it does not.
    vorn::MallocPtr<float> liRoom;
    int liRoomCount = 0;
    if (decoding(xdrs)) {
        // Nulled without a free: recycleHost has already released the text of the previous host.
        h->windows = nullptr;
        // Held by a smart pointer, the old vector is freed on every early return below unless it
        // is handed back to the record further down.
        liRoom.reset(h->li);
        liRoomCount = h->numIndex;
        h->li = nullptr;
        h->numIndex = 0;
        h->ip4_addr = 0;
        h->hostid = 0;
        h->ext = 0;
    }
    if (!xdrFixedString(xdrs, h->hostName, sizeof(h->hostName)))
        return FALSE;

    u_int typeWord = 0;
    u_int memWord = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        u_int type = static_cast<u_int>(clampIndex(h->hTypeIndx));
        u_int model = static_cast<u_int>(clampIndex(h->hModelIndx));
        // Type 3 and model 5 pack to 0x00030005; with a windows text to follow, the word becomes
        // 0x80030005.
        typeWord = ((type & kTypeIndexMask) << 16) | (model & kModelIndexMask);
        // A text that starts with '-' counts as no windows and is not sent; the decoder puts the
        // shared placeholder there instead.
        if (h->windows != nullptr && h->windows[0] != '-')
            typeWord |= kWindowsFollow;
        // Each half holds 16 bits, so a maxMem of 70000 goes out as 70000 - 65536 = 4464.
        // xdr_hostInfoReply sends the full value separately after the hosts.
        memWord = ((static_cast<u_int>(h->maxMem) & 0xFFFFu) << 16) | (static_cast<u_int>(h->maxCpus) & 0xFFFFu);
        if (logclass & LC_TRACE)
            vnSysLog(LOG_DEBUG2, "xdr_shortHInfo: host <%s>  type = %d, model = %d", h->hostName, h->hTypeIndx,
                     h->hModelIndx);
    }
    if (!xdrFields(xdrs, &typeWord, &memWord, &h->resClass))
        return FALSE;
    if (decoding(xdrs)) {
        h->hTypeIndx = static_cast<int>((typeWord >> 16) & kTypeIndexMask);
        h->hModelIndx = static_cast<int>(typeWord & kModelIndexMask);
        // Just the low 16 bits of the memory size; the host reply decoder replaces it with the
        // full value once all hosts are read.
        h->maxMem = static_cast<int>(memWord >> 16);
        h->maxCpus = static_cast<int>(memWord & 0xFFFFu);
    }
    // Encoder and decoder both test the same bit of the word, so they agree on whether a text
    // follows.
    if (typeWord & kWindowsFollow) {
        if (!xdrBoundedString(xdrs, &h->windows, kWindowsMax))
            return FALSE;
    } else if (decoding(xdrs)) {
        // Points at static storage, which releaseWindows recognizes and does not free.
        h->windows = noWindows;
    }

    if (!floats(xdrs, h->busyThreshold, nIndex))
        return FALSE;
    // nRInt ends this group because it tells how many bitmap pairs come next.
    if (!xdrFields(xdrs, &h->flags, &h->rexPriority, &h->nDisks, &h->maxSwap, &h->maxTmp, &h->maxGpus, &h->sockets,
                   &h->cores_per_socket, &h->nRInt))
        return FALSE;
    if (decoding(xdrs) && (h->flags & kFlagSharedRes))
        sharedResConfigured_ = 1;
    // The reply decoder allots nRes/32 + 1 words per bitmap; a host may not
    // send more pairs than that.
    if (h->nRInt < 0 || (decoding(xdrs) && h->nRInt > dictSlot.nRes / 32 + 1))
        return FALSE;
    if (h->nRInt > 0 && (h->resBitMaps == nullptr || h->DResBitMaps == nullptr))
        return FALSE;
    // Each pair takes a word from both bitmaps. With 40 resources at most 2 pairs pass the check
    // above, which is the room allotHost made in resBitMaps.
    if (!xdrPairs(xdrs, h->resBitMaps, h->DResBitMaps, static_cast<unsigned>(h->nRInt)))
        return FALSE;

    // maxGpus was coded above, so both ends know from it whether a GPU block is present; nothing
    // else marks it.
    if (h->maxGpus > 0) {
        if (!xdr_gpuInfo(xdrs, &h->gpuInfo, hdr))
            return FALSE;
    } else if (decoding(xdrs)) {
        // A host without GPUs keeps no array of an earlier decode.
        freeNull(h->gpuInfo.gpus);
        h->gpuInfo = gpu_info{};
    }
    // An older peer may end the record before the address; it reads as 0.
    if (versionAbove(hdr, VN_RELEASE_9221) && !xdr_u_int(xdrs, &h->ip4_addr)) {
        // Only a decoder may find the address missing; for an encoder a failed write is an error.
        if (!decoding(xdrs))
            return FALSE;
        h->ip4_addr = 0;
    }
    // For a peer up to VN_RELEASE_920 the record ends here. A vector kept from the previous decode
    // is freed on return, and the record has none.
    if (!versionAbove(hdr, VN_RELEASE_920))
        return TRUE;
    if (!xdr_char(xdrs, &h->ext))
        return FALSE;
    // A zero ext ends the record, so hostid and the load vector are absent too, whatever the
    // version.
    if (h->ext == 0)
        return TRUE;
    if (!extBlock(xdrs, &h->cpuInfo, hdr, xdr_cpuInfo) || !extBlock(xdrs, &h->nicInfo, hdr, xdr_nicInfo)
        || !extBlock(xdrs, &h->diskIOInfo, hdr, xdr_diskIOInfo))
        return FALSE;
    if (versionAbove(hdr, VN_RELEASE_9220) && !xdr_u_int(xdrs, &h->hostid)) {
        if (!decoding(xdrs))
            return FALSE;
        // As with the address, a value that could not be read counts as 0 and decoding goes on.
        h->hostid = 0;
    }
    if (!versionAbove(hdr, VN_RELEASE_9230))
        return TRUE;
    // The vector brings its own length, which need not equal the nIndex used for the thresholds.
    if (!xdr_int(xdrs, &h->numIndex))
        return FALSE;
    if (decoding(xdrs)) {
        // Every entry is decoded below, so the reused entries need no clearing.
        bool fits = liRoom != nullptr && h->numIndex == liRoomCount && countFits(xdrs, h->numIndex);
        // The room goes back to the record before any resize, so the record owns it even if what
        // follows fails.
        h->li = liRoom.release();
        // With an equal count the old storage serves as it is. That path skips the resize, which
        // is why fits tests the count against the stream itself.
        if (!fits && !xdrResizeArray(xdrs, &h->li, h->numIndex)) {
            h->numIndex = 0;
            return FALSE;
        }
    }
    return floats(xdrs, h->li, h->numIndex);
}

bool_t xdr_hostInfoReply(XDR *xdrs, struct hostInfoReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        // The matrix may be the slot's or the caller's own; the slot is emptied only if it was the
        // one freed, or else it would keep a dangling pointer.
        if (reply->hostMatrix != nullptr) {
            releaseHosts(reply->hostMatrix, reply->nHost);
            if (reply->hostMatrix == hostSlot.hosts)
                hostSlot = HostSlot{};
            reply->hostMatrix = nullptr;
        }
        if (reply->shortLsInfo != nullptr)
            xdr_shortVnInfo(xdrs, reply->shortLsInfo, hdr);
        reply->nHost = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // The encoder needs a dictionary even when there are no hosts, as the decoder always reads
        // one.
        if (!xdr_int(xdrs, &reply->nHost) || !xdr_int(xdrs, &reply->nIndex)
            || reply->shortLsInfo == nullptr || !xdr_shortVnInfo(xdrs, reply->shortLsInfo, hdr))
            return FALSE;
        if (reply->nHost > 0 && reply->hostMatrix == nullptr)
            return FALSE;
        for (int i = 0; i < reply->nHost; i++) {
            if (!xdr_arrayElement(xdrs, &reply->hostMatrix[i], hdr, codec<xdr_shortHInfo>, &reply->nIndex))
                return FALSE;
        }
        // Second pass with the full maxMem of each host, because the packed word inside the record
        // has just 16 bits for it.
        for (int i = 0; i < reply->nHost; i++) {
            if (!xdr_int(xdrs, &reply->hostMatrix[i].maxMem))
                return FALSE;
        }
        return TRUE;
    }

    // The previous reply's records serve the new hosts; what they hold goes,
    // except what the builder of the caller's records took over from them.
    HostSlot previous = hostSlot;
    // From here previous alone owns the old records, so any exit ahead of takeHostRecords has to
    // release them.
    hostSlot = HostSlot{};
    reply->hostMatrix = nullptr;
    reply->shortLsInfo = &dictSlot;
    // The dictionary is decoded before any host, since its nRes sizes the bitmaps and limits the
    // pairs a host may send.
    if (!xdr_int(xdrs, &reply->nHost) || !xdr_int(xdrs, &reply->nIndex) || reply->nIndex < 0
        || !countFits(xdrs, reply->nIndex) || !xdr_shortVnInfo(xdrs, &dictSlot, hdr)) {
        releaseHosts(previous.hosts, previous.n);
        reply->nHost = 0;
        return FALSE;
    }
    // Each host carries at least its size word and its thresholds, so the
    // count is checked against that before the records are allotted.
    int nIndex = reply->nIndex;
    // With 11 indices a host takes at least 4 * 12 = 48 bytes, so 1000 hosts need 48000 bytes of
    // message before anything is allotted for them.
    if (!countFits(xdrs, reply->nHost, 4ull * (static_cast<unsigned long long>(nIndex) + 1))) {
        releaseHosts(previous.hosts, previous.n);
        reply->nHost = 0;
        return FALSE;
    }
    int stale = 0;
    // On failure it has released the previous records itself, so nothing is left to free here.
    if (!takeHostRecords(previous, reply->nHost, nIndex, dictSlot.nRes, &stale)) {
        reply->nHost = 0;
        return FALSE;
    }
    // Compared through previous, because hostSlot already carries the new shape.
    bool sameShape = previous.nIndex == nIndex && previous.nRes == dictSlot.nRes;
    size_t words = allotWords(nIndex, dictSlot.nRes);
    bool ok = true;
    for (int i = 0; ok && i < reply->nHost; i++) {
        shortHInfo *h = &hostSlot.hosts[i];
        // Records up to stale still belong to the previous reply and are readied here; the others
        // are zero or were readied by takeHostRecords.
        if (i < stale)
            recycleHost(h, sameShape, words);
        // The block must be in place before the codec runs, as it writes the thresholds and
        // bitmaps straight into it.
        ok = allotHost(h, nIndex, dictSlot.nRes) && xdr_arrayElement(xdrs, h, hdr, codec<xdr_shortHInfo>, &nIndex);
        // A host that sent no extension blocks has none, whatever storage it
        // was handed.
        if (ok && h->ext == 0)
            releaseExtBlocks(h);
    }
    // The full memory sizes follow after the last host and replace the 16-bit values from the
    // packed words.
    for (int i = 0; ok && i < reply->nHost; i++)
        ok = xdr_int(xdrs, &hostSlot.hosts[i].maxMem);
    if (!ok) {
        releaseHostSlot();
        reply->nHost = 0;
        return FALSE;
    }
    // An index the dictionary does not hold reads as unknown.
    for (int i = 0; i < reply->nHost; i++) {
        shortHInfo *h = &hostSlot.hosts[i];
        // Both indices were masked out of an unsigned word and cannot be negative, so the upper
        // bound is enough. With 4 types, index 4 and above become unknown.
        if (h->hTypeIndx >= dictSlot.nTypes)
            h->hTypeIndx = VN_UNKNOWN_INDEX;
        if (h->hModelIndx >= dictSlot.nModels)
            h->hModelIndx = VN_UNKNOWN_INDEX;
    }
    // Set only on success; after a failure the pointer keeps the null it got at the start.
    reply->hostMatrix = hostSlot.hosts;
    return TRUE;
}

// Frees the array and what the decoder allotted per host, but leaves li and gpuInfo.gpus to
// whoever took them over. A null array is accepted.
void freeupShortHInfo(struct shortHInfo *hosts, int n)
{
    for (int i = 0; hosts != nullptr && i < n; i++)
        releaseAllotted(&hosts[i]);
    free(hosts);
}

bool_t xdr_clusterInfoReq(XDR *xdrs, struct clusterInfoReq *req, struct VNHeader *)
{
    if (decoding(xdrs)) {
        // Both pointers are cleared first, so that a failed read leaves a request that can still
        // go through a free pass.
        req->resReq = nullptr;
        req->clusters = nullptr;
    }
    if (!xdrBoundedString(xdrs, &req->resReq, 4096) || !xdr_int(xdrs, &req->listsize)
        || !xdr_int(xdrs, &req->options))
        return FALSE;
    // listsize was coded above with options in between, so the names are coded by the helper that
    // expects the count beforehand.
    if (!stringArray(xdrs, req->listsize, &req->clusters, VN_MAXLSFNAMELEN)) {
        if (decoding(xdrs))
            req->listsize = 0;
        return FALSE;
    }
    return TRUE;
}

// The short form: the tail follows the head directly, with no dictionary between them.
bool_t xdr_shortCInfo(XDR *xdrs, struct shortCInfo *c, struct VNHeader *)
{
    return clusterHead(xdrs, c) && clusterTail(xdrs, c);
}

bool_t xdr_clusterInfoReply(XDR *xdrs, struct clusterInfoReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        if (reply->clusterMatrix != nullptr) {
            freeUpMemp(reply->clusterMatrix, reply->nClus);
            // As in the host reply, the slot forgets the array only if that array was the one just
            // freed.
            if (reply->clusterMatrix == clusterSlot.clusters)
                clusterSlot = ClusterSlot{};
            reply->clusterMatrix = nullptr;
        }
        if (reply->shortLsInfo != nullptr)
            xdr_shortVnInfo(xdrs, reply->shortLsInfo, hdr);
        reply->nClus = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        // The clusters of the previous reply end here, before anything is read, even if this
        // decode then fails.
        releaseClusterSlot();
        reply->clusterMatrix = nullptr;
        reply->shortLsInfo = &dictSlot;
    }
    // The dictionary has a size prefix here, whereas xdr_hostInfoReply codes it bare; the two
    // forms cannot be exchanged.
    if (!xdr_int(xdrs, &reply->nClus) || reply->shortLsInfo == nullptr
        || !xdr_arrayElement(xdrs, reply->shortLsInfo, hdr, codec<xdr_shortVnInfo>, nullptr)) {
        if (decoding(xdrs))
            reply->nClus = 0;
        return FALSE;
    }
    if (decoding(xdrs)) {
        if (!xdrAllocArray(xdrs, &clusterSlot.clusters, reply->nClus)) {
            reply->nClus = 0;
            return FALSE;
        }
        // Set before any cluster is decoded, so that releaseClusterSlot covers all records if one
        // of them fails.
        clusterSlot.n = reply->nClus;
        reply->clusterMatrix = clusterSlot.clusters;
    }
    if (reply->nClus > 0 && reply->clusterMatrix == nullptr)
        return FALSE;
    for (int i = 0; i < reply->nClus; i++) {
        if (!xdr_arrayElement(xdrs, &reply->clusterMatrix[i], hdr, codec<xdr_shortCInfo>, nullptr)) {
            if (decoding(xdrs)) {
                // Drops the complete clusters too; a failed reply yields none.
                releaseClusterSlot();
                reply->clusterMatrix = nullptr;
                reply->nClus = 0;
            }
            return FALSE;
        }
    }
    return TRUE;
}

// Counterpart of what clusterHead and clusterTail allot. Records never decoded must be zero, as
// their pointers and counts are read here too.
void freeUpMemp(struct shortCInfo *clusters, int n)
{
    for (int i = 0; clusters != nullptr && i < n; i++) {
        shortCInfo &c = clusters[i];
        freeStrings(c.admins, c.nAdmins);
        freeNull(c.adminIds);
        freeNull(c.resBitMaps);
        freeNull(c.hostTypeBitMaps);
        freeNull(c.hostModelBitMaps);
    }
    free(clusters);
}

bool_t xdr_cInfo(XDR *xdrs, struct cInfo *c, struct VNHeader *hdr)
{
    if (decoding(xdrs))
        c->loadIndxNames = nullptr;
    // Decoding refills the shared dictionary store, so it also ends the names of an earlier host
    // or cluster reply.
    if (!clusterHead(xdrs, &c->c) || !xdr_shortVnInfo(xdrs, &c->shortInfo, hdr))
        return FALSE;
    // Without load indices nothing is coded here, since numIndx is already known from the head.
    if (c->c.numIndx > 0 && !stringArray(xdrs, c->c.numIndx, &c->loadIndxNames, VN_MAXLSFNAMELEN))
        return FALSE;
    return clusterTail(xdrs, &c->c);
}

bool_t xdr_resItem(XDR *xdrs, struct resItem *res, struct VNHeader *)
{
    int valueType = res->valueType;
    int orderType = res->orderType;
    if (!xdrFixedString(xdrs, res->name, sizeof(res->name)) || !xdrFixedString(xdrs, res->des, sizeof(res->des))
        || !xdr_int(xdrs, &valueType) || !xdr_int(xdrs, &orderType) || !xdr_int(xdrs, &res->flags)
        || !xdr_int(xdrs, &res->interval))
        return FALSE;
    // The enums are written back only after all reads succeeded; the encoder's record is not
    // touched.
    if (decoding(xdrs)) {
        res->valueType = static_cast<enum valueType>(valueType);
        res->orderType = static_cast<enum orderType>(orderType);
    }
    return TRUE;
}

bool_t xdr_vnInfo(XDR *xdrs, struct vnInfo *info, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        // The slot is cleared first, because the next call frees the same table and a later decode
        // would free it again.
        if (info->resTable == resTableSlot)
            resTableSlot = nullptr;
        freeNull(info->resTable);
        info->nRes = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        // The table of the previous decode ends here, so an earlier vnInfo that still points to it
        // must no longer be used.
        freeNull(resTableSlot);
        info->resTable = nullptr;
    }
    bool_t ok = xdr_int(xdrs, &info->nRes);
    if (ok && decoding(xdrs)) {
        // Allotted into the slot and lent to the record, which makes the slot the owner between
        // decodes.
        ok = xdrAllocArray(xdrs, &resTableSlot, info->nRes);
        info->resTable = resTableSlot;
    }
    if (ok && info->nRes > 0 && info->resTable == nullptr)
        ok = FALSE;
    for (int i = 0; ok && i < info->nRes; i++)
        ok = xdr_arrayElement(xdrs, &info->resTable[i], hdr, codec<xdr_resItem>, nullptr);
    // Checked before the loop, since the names go into arrays of fixed length.
    ok = ok && xdr_int(xdrs, &info->nTypes) && info->nTypes >= 0 && info->nTypes <= VN_MAXTYPES;
    for (int i = 0; ok && i < info->nTypes; i++)
        ok = xdrFixedString(xdrs, info->hostTypes[i], sizeof(info->hostTypes[i]));
    ok = ok && xdr_int(xdrs, &info->nModels) && info->nModels >= 0 && info->nModels <= VN_MAXMODELS;
    for (int i = 0; ok && i < info->nModels; i++)
        ok = xdrFixedString(xdrs, info->hostModels[i], sizeof(info->hostModels[i]));
    // The factors use nModels, which was checked above; the architectures and model references
    // follow as separate runs of the same length.
    ok = ok && xdr_int(xdrs, &info->numUsrIndx) && xdr_int(xdrs, &info->numIndx)
        && floats(xdrs, info->cpuFactor, info->nModels);
    for (int i = 0; ok && i < info->nModels; i++)
        ok = xdrFixedString(xdrs, info->hostArchs[i], sizeof(info->hostArchs[i]));
    for (int i = 0; ok && i < info->nModels; i++)
        ok = xdr_int(xdrs, &info->modelRefs[i]);
    // Table and count are cleared together, so the caller finds an empty resource table after a
    // failed decode.
    if (!ok && decoding(xdrs)) {
        freeNull(resTableSlot);
        info->resTable = nullptr;
        info->nRes = 0;
    }
    return ok;
}

bool_t xdr_masterInfo(XDR *xdrs, struct masterInfo *master, struct VNHeader *)
{
    return xdrFixedString(xdrs, master->hostName, sizeof(master->hostName)) && xdr_address(xdrs, &master->addr)
        && xdr_portno(xdrs, &master->portno);
}

bool_t xdr_sharedFSReply(XDR *xdrs, struct sharedFSInfo *fs, struct VNHeader *)
{
    // A decode also starts by releasing, so the struct must be zeroed or hold an earlier reply
    // when it comes in.
    if (freeing(xdrs) || decoding(xdrs)) {
        releaseSharedFS(fs);
        if (freeing(xdrs))
            return TRUE;
    }
    if (!xdr_int(xdrs, &fs->nFS))
        return FALSE;
    // An empty list ends the message; after a decode the arrays stay null.
    if (fs->nFS == 0)
        return TRUE;
    // Zero has been dealt with, so this rejects negative counts.
    bool_t ok = fs->nFS > 0;
    if (ok && decoding(xdrs)) {
        ok = xdrAllocArray(xdrs, &fs->mount, fs->nFS) && xdrAllocArray(xdrs, &fs->server, fs->nFS)
            && xdrAllocArray(xdrs, &fs->sizeGB, fs->nFS) && xdrAllocArray(xdrs, &fs->freeGB, fs->nFS);
    }
    if (ok && (fs->mount == nullptr || fs->server == nullptr || fs->sizeGB == nullptr || fs->freeGB == nullptr))
        ok = FALSE;
    for (int i = 0; ok && i < fs->nFS; i++) {
        ok = xdr_var_string(xdrs, &fs->mount[i]) && xdr_var_string(xdrs, &fs->server[i])
            && xdr_float(xdrs, &fs->sizeGB[i]) && xdr_float(xdrs, &fs->freeGB[i]);
    }
    // The release goes over nFS entries in both string lists, including those not reached, which
    // must therefore be null.
    if (!ok && decoding(xdrs))
        releaseSharedFS(fs);
    return ok;
}

bool_t xdr_vnDns(XDR *xdrs, struct vnDns *dns, struct VNHeader *)
{
    return xdrFixedString(xdrs, dns->hostName, sizeof(dns->hostName)) && xdr_u_int(xdrs, &dns->ip4_addr);
}

bool_t xdr_resourceInfoReq(XDR *xdrs, struct resourceInfoReq *req, struct VNHeader *)
{
    if (decoding(xdrs)) {
        req->resourceNames = nullptr;
        req->hostName = nullptr;
    }
    // Count and options precede the names, so the list is coded by hand.
    if (!xdr_int(xdrs, &req->numResourceNames) || !xdr_int(xdrs, &req->options))
        return FALSE;
    int n = req->numResourceNames;
    if (freeing(xdrs)) {
        // Uses the count that precedes the list, which free mode leaves as it was.
        freeStrings(req->resourceNames, n);
    } else {
        if (decoding(xdrs) && !xdrAllocArray(xdrs, &req->resourceNames, n)) {
            req->numResourceNames = 0;
            return FALSE;
        }
        if (n > 0 && req->resourceNames == nullptr)
            return FALSE;
        for (int i = 0; i < n; i++) {
            if (!xdr_var_string(xdrs, &req->resourceNames[i]))
                return FALSE;
        }
    }
    // Free mode reaches this line as well, and the call then releases hostName.
    return xdr_var_string(xdrs, &req->hostName);
}

bool_t xdr_lsResourceInstance(XDR *xdrs, struct lsSharedResourceInstance *inst, struct VNHeader *)
{
    if (decoding(xdrs)) {
        // Must be null before the first read: if that fails, keepCompleteArray runs this codec in
        // free mode over the same instance.
        inst->value = nullptr;
        inst->hostList = nullptr;
    }
    if (!xdr_var_string(xdrs, &inst->value) || !xdr_int(xdrs, &inst->nHosts))
        return FALSE;
    if (freeing(xdrs)) {
        freeStrings(inst->hostList, inst->nHosts);
        return TRUE;
    }
    // Goes through allocOrNoMem, so running out of memory shows in vnerrno.
    if (decoding(xdrs) && !allocOrNoMem(xdrs, &inst->hostList, inst->nHosts)) {
        inst->nHosts = 0;
        return FALSE;
    }
    if (inst->nHosts > 0 && inst->hostList == nullptr)
        return FALSE;
    if (!xdr_array_string(xdrs, inst->hostList, kListHostMax, inst->nHosts)) {
        if (decoding(xdrs)) {
            // Only the host list is undone here. The value stays set until keepCompleteArray
            // releases the incomplete instance.
            freeNull(inst->hostList);
            inst->nHosts = 0;
        }
        return FALSE;
    }
    return TRUE;
}

bool_t xdr_lsResourceInfo(XDR *xdrs, struct vnSharedResourceInfo *res, struct VNHeader *hdr)
{
    if (decoding(xdrs)) {
        res->resourceName = nullptr;
        res->instances = nullptr;
    }
    // nInstances has to be read before the array it sizes; the operands run from left to right and
    // stop at the first failure.
    return xdr_var_string(xdrs, &res->resourceName) && xdr_int(xdrs, &res->nInstances)
        && keepCompleteArray(xdrs, &res->instances, &res->nInstances, hdr, codec<xdr_lsResourceInstance>);
}

bool_t xdr_resourceInfoReply(XDR *xdrs, struct resourceInfoReply *reply, struct VNHeader *hdr)
{
    if (decoding(xdrs))
        reply->resources = nullptr;
    // If the third instance of a resource fails, the inner call keeps two, but the resource itself
    // counts as incomplete and is released with them. The reply is left with the resources before
    // it.
    return xdr_int(xdrs, &reply->numResources) && xdr_int(xdrs, &reply->invalidResource)
        && keepCompleteArray(xdrs, &reply->resources, &reply->numResources, hdr, codec<xdr_lsResourceInfo>);
}

bool_t xdr_placeInfo(XDR *xdrs, struct placeInfo *place, struct VNHeader *)
{
    return xdrFixedString(xdrs, place->hostName, sizeof(place->hostName)) && xdr_int(xdrs, &place->numtask);
}

bool_t xdr_placeReply(XDR *xdrs, struct placeReply *reply, struct VNHeader *hdr)
{
    // A lack of memory does not set vnerrno here, unlike in xdr_jobXfer.
    return xdr_int(xdrs, &reply->numHosts) && placeList(xdrs, &reply->numHosts, &reply->placeInfo, hdr, false);
}

bool_t xdr_hostLoad(XDR *xdrs, struct hostLoad *load, struct VNHeader *, int *nIndexArg)
{
    int nIndex = nIndexArg != nullptr ? *nIndexArg : 0;
    // Status words and vector lie in a block the reply owns, so an entry has nothing of its own to
    // free.
    if (freeing(xdrs))
        return TRUE;
    if (!xdrFixedString(xdrs, load->hostName, sizeof(load->hostName)))
        return FALSE;
    // With 11 indices 0 + 2 = 2 status words go over the wire; xdr_loadReply allots one more than
    // that per entry.
    int words = nIndex / 32 + 2;
    // The codec does not allot, so status and li must point to storage before it is called.
    if (load->status == nullptr)
        return FALSE;
    for (int i = 0; i < words; i++) {
        if (!xdr_int(xdrs, &load->status[i]))
            return FALSE;
    }
    return floats(xdrs, load->li, nIndex);
}

bool_t xdr_loadReply(XDR *xdrs, struct loadReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        // Only a reply that still points at the slot's loads releases it; in any other case just
        // the pointers are dropped.
        if (reply->loadMatrix == loadSlot.loads)
            loadSlot.release();
        reply->loadMatrix = nullptr;
        reply->indexNames = nullptr;
        reply->nEntry = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        loadSlot.release();
        reply->loadMatrix = nullptr;
        reply->indexNames = nullptr;
    }
    if (!xdr_int(xdrs, &reply->nEntry) || !xdr_int(xdrs, &reply->nIndex))
        return FALSE;
    int nIndex = reply->nIndex;
    int nEntry = reply->nEntry;
    bool ok = true;
    if (decoding(xdrs)) {
        // With 11 indices an entry has 3 status words and 11 loads, 14 words in all. Entry 2 then
        // starts at word 28 and its vector at word 31.
        size_t statusWords = static_cast<size_t>(nIndex / 32) + 3;
        size_t perEntry = statusWords + static_cast<size_t>(nIndex);
        // Each entry carries its size word, name, status words and vector.
        ok = nIndex >= 0 && nEntry >= 0 && countFits(xdrs, nIndex)
            && countFits(xdrs, nEntry, 4ull * (static_cast<unsigned long long>(nIndex / 32) + 4 + nIndex))
            && xdrAllocArray(xdrs, &loadSlot.indexNames, static_cast<long long>(nIndex) + 1)
            && xdrAllocArray(xdrs, &loadSlot.loads, nEntry);
        // A reply without entries needs no block, so none is allotted and none counts as missing.
        if (ok && nEntry > 0) {
            loadSlot.block = calloc(static_cast<size_t>(nEntry) * perEntry, sizeof(int));
            ok = loadSlot.block != nullptr;
            for (int i = 0; ok && i < nEntry; i++) {
                int *base = static_cast<int *>(loadSlot.block) + static_cast<size_t>(i) * perEntry;
                loadSlot.loads[i].status = base;
                loadSlot.loads[i].li = reinterpret_cast<float *>(base + statusWords);
            }
        }
        // Assigned even if an allotment failed; the failure path at the end nulls both pointers
        // again.
        reply->indexNames = loadSlot.indexNames;
        reply->loadMatrix = loadSlot.loads;
    }
    if (ok && ((nIndex > 0 && reply->indexNames == nullptr) || (nEntry > 0 && reply->loadMatrix == nullptr)))
        ok = false;
    for (int i = 0; ok && i < nIndex; i++) {
        ok = xdrBoundedString(xdrs, &reply->indexNames[i], kNameMax);
        // Raised name by name, so that a failure at name 5 leaves exactly names 0 to 4 for release
        // to free.
        if (ok && decoding(xdrs))
            loadSlot.nNames = i + 1;
    }
    for (int i = 0; ok && i < nEntry; i++)
        ok = xdr_arrayElement(xdrs, &reply->loadMatrix[i], hdr, codec<xdr_hostLoad>, &nIndex);
    // The flags come after the last entry, so a message cut short there fails as a whole.
    ok = ok && xdr_int(xdrs, &reply->flags);
    if (!ok && decoding(xdrs)) {
        loadSlot.release();
        reply->indexNames = nullptr;
        reply->loadMatrix = nullptr;
        reply->nEntry = 0;
    }
    return ok;
}

bool_t xdr_jobXfer(XDR *xdrs, struct jobXfer *xfer, struct VNHeader *hdr)
{
    // resReq lies between the count and the list, which is why placeList leaves the count to its
    // caller.
    return xdr_int(xdrs, &xfer->numHosts) && xdrFixedString(xdrs, xfer->resReq, sizeof(xfer->resReq))
        && placeList(xdrs, &xfer->numHosts, &xfer->placeInfo, hdr, true);
}

bool_t xdr_limLock(XDR *xdrs, struct limLock *lock, struct VNHeader *)
{
    return xdr_int(xdrs, &lock->on) && xdr_time_t(xdrs, &lock->time) && xdr_int(xdrs, &lock->uid)
        && xdrFixedString(xdrs, lock->vnUserName, sizeof(lock->vnUserName));
}

bool_t xdr_hostEntry(XDR *xdrs, struct hostEntry *e, struct VNHeader *hdr)
{
    if (decoding(xdrs)) {
        e->busyThreshold = nullptr;
        e->resList = nullptr;
        e->window = nullptr;
    }
    if (!xdrFixedString(xdrs, e->hostName, sizeof(e->hostName))
        || !xdrFixedString(xdrs, e->hostModel, sizeof(e->hostModel))
        || !xdrFixedString(xdrs, e->hostType, sizeof(e->hostType)) || !xdr_int(xdrs, &e->rcv)
        || !xdr_int(xdrs, &e->nDisks) || !xdr_float(xdrs, &e->cpuFactor) || !xdr_int(xdrs, &e->numIndx))
        return FALSE;
    // Free mode releases the thresholds here and goes on below, where the string list and the
    // window text are freed by their own codecs.
    if (freeing(xdrs)) {
        freeNull(e->busyThreshold);
    } else {
        if (decoding(xdrs) && !xdrAllocArray(xdrs, &e->busyThreshold, e->numIndx)) {
            e->numIndx = 0;
            return FALSE;
        }
        if (!floats(xdrs, e->busyThreshold, e->numIndx))
            return FALSE;
    }
    // UINT_MAX sets no limit of its own on the length of a resource name.
    if (!stringList(xdrs, &e->nRes, &e->resList, UINT_MAX) || !xdr_int(xdrs, &e->rexPriority)
        || !xdr_var_string(xdrs, &e->window))
        return FALSE;
    // Unlike in xdr_shortHInfo, a missing address is an error here. For a peer up to
    // VN_RELEASE_9221 it is not read, and ip4_addr keeps the value it had.
    if (versionAbove(hdr, VN_RELEASE_9221) && !xdr_u_int(xdrs, &e->ip4_addr))
        return FALSE;
    return TRUE;
}

// A bare pointer carries no size, so the caller's buffer must hold at least VN_MAXHOSTNAMELEN
// bytes.
bool_t xdr_hostName(XDR *xdrs, char *hostName, struct VNHeader *)
{
    return xdrFixedString(xdrs, hostName, VN_MAXHOSTNAMELEN);
}

} // extern "C"
