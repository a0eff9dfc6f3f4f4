// Helpers that the codecs of the parameter, limit, job-control and
// job-information records share: version gates, owned and plain texts, wire
// counts, the job identifier halves and arrays of prefixed elements.
#ifndef VORN_BATCH_RECORD_XDR_H
#define VORN_BATCH_RECORD_XDR_H

#include <climits>
#include <cstdlib>
#include <cstring>

#include "batch_xdr.h"
#include "vorn/batchutil.h"

namespace vorn::rec {

inline bool decoding(const XDR *xdrs) { return xdrs->x_op == XDR_DECODE; }
inline bool encoding(const XDR *xdrs) { return xdrs->x_op == XDR_ENCODE; }
inline bool freeing(const XDR *xdrs) { return xdrs->x_op == XDR_FREE; }

// Gated fields travel from the gate's version on.
inline bool atLeast(const VNHeader *hdr, unsigned version)
{
    return hdr != nullptr && hdr->version >= version;
}

// A text the record owns: a decode replaces the one it held before (reusing
// its storage when the new text fits), so a record can take several
// decodes; a null text travels as the empty one. A failed decode leaves null.
bool_t ownedStr(XDR *xdrs, char **s, unsigned maxlen = UINT_MAX);

// A plain text: the same on decode, but encoding a null text fails.
bool_t plainStr(XDR *xdrs, char **s);

// A text into caller-supplied storage of cap bytes: FALSE when the storage is
// absent; encoding a null pointer sends the empty text.
bool_t bufStr(XDR *xdrs, char *buf, size_t cap);

// A wire count of items that take at least minBytes each: not negative and
// able to fit in what is left of the stream.
inline bool countOk(XDR *xdrs, int n, unsigned long long minBytes)
{
    return n >= 0 && countFits(xdrs, n, minBytes);
}

// n zeroed entries for a count already checked (null for 0).
template <typename T>
bool allocZeroed(T **p, int n)
{
    *p = nullptr;
    if (n <= 0)
        return n == 0;
    *p = static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
    return *p != nullptr;
}

// The two halves of a job identifier as they travel: an encoder splits the
// record's identifier, a decoder joins what it read.
struct JobIdHalves {
    int number = 0;
    int index = 0;

    JobIdHalves(const XDR *xdrs, VN_LONG_INT id)
    {
        if (encoding(xdrs))
            jobId64To32(id, &number, &index);
    }
    void store(const XDR *xdrs, VN_LONG_INT *id) const
    {
        if (decoding(xdrs))
            jobId32To64(id, number, index);
    }
};

// A wire enumeration as one int word.
template <typename E>
bool_t xdrEnum(XDR *xdrs, E *e)
{
    int v = static_cast<int>(*e);
    if (!xdr_int(xdrs, &v))
        return FALSE;
    if (decoding(xdrs))
        *e = static_cast<E>(v);
    return TRUE;
}

// Frees count strings of an array and the array; count and pointer zeroed.
void freeStrings(char ***arr, int *count);

// n owned texts of at most maxlen characters each into a fresh array (null
// for 0); encoding sends them, free mode releases them and the array. A
// failed decode releases the texts decoded so far and the array, and leaves
// *arr null.
bool_t strArray(XDR *xdrs, char ***arr, int n, unsigned maxlen);

// As strArray, for a record that keeps its array between decodes: a decoder
// reuses the array (and the texts' storage) when the count is unchanged, and
// otherwise frees it first; *count follows. A failed decode frees the texts
// and the array.
bool_t strArrayKeep(XDR *xdrs, char ***arr, int *count, int n, unsigned maxlen);

// The storage of a counted array the record owns, for n members of at least
// minBytes each: a decoder allocates n zeroed members (*count follows, 0 on
// failure); an encoder needs the array whenever n is above 0.
template <typename T>
bool countedStorage(XDR *xdrs, T **arr, int *count, int n, unsigned long long minBytes)
{
    if (!decoding(xdrs))
        return n <= 0 || *arr != nullptr;
    *count = 0;
    if (!countOk(xdrs, n, minBytes) || !allocZeroed(arr, n))
        return false;
    *count = n;
    return true;
}

// Makes *arr hold n zeroed entries for a decode, keeping it when *count is n
// already; *count follows. False when memory runs out (*arr null, *count 0).
template <typename T>
bool keepSized(T **arr, int *count, int n)
{
    if (*count == n && (*arr != nullptr || n == 0))
        return true;
    free(*arr);
    *count = 0;
    if (!allocZeroed(arr, n))
        return false;
    *count = n;
    return true;
}

// Encodes, or decodes into zeroed fresh storage, n records each behind its
// size prefix. A failed decode runs release on the entries touched so far,
// frees the array and leaves it null.
template <typename T>
bool_t prefixedArray(XDR *xdrs, T **arr, int n, VNHeader *hdr, vnXdrCodec codec, void (*release)(T *, VNHeader *))
{
    if (freeing(xdrs)) {
        if (*arr != nullptr) {
            for (int i = 0; i < n; i++)
                release(&(*arr)[i], hdr);
        }
        free(*arr);
        *arr = nullptr;
        return TRUE;
    }
    if (decoding(xdrs) && (!countOk(xdrs, n, 4) || !allocZeroed(arr, n)))
        return FALSE;
    if (n > 0 && *arr == nullptr)
        return FALSE;
    for (int i = 0; i < n; i++) {
        if (!windowedElement(xdrs, &(*arr)[i], hdr, codec, nullptr)) {
            if (decoding(xdrs)) {
                for (int k = 0; k <= i; k++)
                    release(&(*arr)[k], hdr);
                free(*arr);
                *arr = nullptr;
            }
            return FALSE;
        }
    }
    return TRUE;
}

// Runs codec in free mode over record.
template <typename T>
void releaseWith(bool_t (*codec)(XDR *, T *, VNHeader *), T *record, VNHeader *hdr)
{
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, record, hdr);
}

} // namespace vorn::rec

#endif
