/* Message framing over XDR memory streams: the header's wire form, reference
 * numbers, frames built with their length filled in afterwards, the element
 * size prefix, string arrays, the small codecs, and the frame readers and
 * writers over caller-supplied read and write functions. */
#ifndef VORN_CORE_XDR_FRAME_H
#define VORN_CORE_XDR_FRAME_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <time.h>

#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every record codec has this form once adapted (see vorn::codec below): the
 * stream, the record, the message header whose version drives the gates, and
 * an extra argument that only a few codecs use. True on success. */
typedef bool_t (*vnXdrCodec)(XDR *xdrs, void *data, struct VNHeader *hdr, void *extra);

/* Read and write functions of the frame readers and writers: move exactly len
 * bytes and return len, or -1. */
typedef int (*vnReadFunc)(int s, char *buf, int len);
typedef int (*vnWriteFunc)(int s, char *buf, int len);

/* Request sequence number of the remote-execution client: the number of the
 * last request sent, or of the reply awaited. The client writes it; framing
 * sends it as refCode. */
extern int currentSN;

/* Zeroes the header and sets version to this library's; returns hdr. */
struct VNHeader *initVNHeader_(struct VNHeader *hdr);

/* Next reference number of a cluster-information request: 1001 first, up to
 * 32759, then 1000 again. */
int getRefNum_(void);

bool_t xdr_VNHeader(XDR *xdrs, struct VNHeader *hdr);

/* Encodes hdr into the 16 bytes at buffer; false with vnerrno 1 on failure. */
bool_t xdr_packVNHeader(char *buffer, struct VNHeader *hdr);

/* Builds a frame in an encoding stream that starts at the frame's first byte:
 * auth (when given) and data (when given) behind room for the header, then the
 * header with length set to the body size unless options has bit 0x1. A
 * non-zero reserved forces version 10253. The stream ends at the frame's end. */
bool_t xdr_encodeMsg(XDR *xdrs, void *data, struct VNHeader *hdr, vnXdrCodec codec,
                     int options, struct vnAuth *auth);

/* Codes one element behind its size prefix: the distance from the prefix word
 * to the next element. A decoder continues at that distance whatever the codec
 * read, so fields a newer peer appends are skipped. extra goes to the codec. */
bool_t xdr_arrayElement(XDR *xdrs, void *data, struct VNHeader *hdr, vnXdrCodec codec,
                        void *extra);

/* Codes count strings of at most maxlen bytes (decoded: at most 4095). A
 * failed decode frees and nulls the entries decoded so far. */
bool_t xdr_array_string(XDR *xdrs, char **astring, int maxlen, int count);

/* Frame readers: 0, -1 (decode failed, vnerrno 1), -2 (short read or a body
 * longer than the stream's buffer, vnerrno 2) or -3 (the read would block). */
int readDecodeHdr_(int s, char *buf, vnReadFunc readFunc, XDR *xdrs, struct VNHeader *hdr);
int readDecodeMsg_(int s, char *buf, struct VNHeader *hdr, vnReadFunc readFunc, XDR *xdrs,
                   void *data, vnXdrCodec xdrFunc, struct vnAuth *auth);

/* Frame writers: 0, -1 (encoding failed, vnerrno 1) or -2 (short write,
 * vnerrno 2). */
int writeEncodeMsg_(int s, char *buf, int len, struct VNHeader *hdr, void *data,
                    vnWriteFunc writeFunc, vnXdrCodec xdrFunc, int options);
int writeEncodeHdr_(int s, struct VNHeader *hdr, vnWriteFunc writeFunc);

/* Sends one frame with a fresh header: opCode, refCode currentSN, and, when
 * data is null, hdrLength as the announced length. */
int lsSendMsg_(int s, int opCode, int hdrLength, void *data, char *reqBuf, int reqLen,
               vnXdrCodec xdrFunc, vnWriteFunc writeFunc, struct vnAuth *auth);

/* Reads one frame into buf of bufLen bytes: the header, then, when length is
 * not 0 and data is given, the body decoded into data. 0 or the failing
 * reader's result. */
int lsRecvMsg_(int s, char *buf, int bufLen, struct VNHeader *hdr, void *data,
               vnXdrCodec xdrFunc, vnReadFunc readFunc);

/* Releases what decoding allocated in record by running codec in free mode. */
void xdr_vnfree(vnXdrCodec codec, void *record, struct VNHeader *hdr);

/* Small codecs. A port and an address are held in network order and travel
 * as counted byte strings of 2 and 4 bytes. */
bool_t xdr_time_t(XDR *xdrs, time_t *t);
bool_t xdr_portno(XDR *xdrs, unsigned short *port);
bool_t xdr_address(XDR *xdrs, unsigned int *addr);
bool_t my_xdr_float(XDR *xdrs, float *f);

/* A string held in a caller's buffer of len bytes (at most len - 1 characters). */
struct stringLen {
    char *name;
    int len;
};
bool_t xdr_stringLen(XDR *xdrs, struct stringLen *str, struct VNHeader *hdr);

/* A string of any length; a decoder allocates it, a null pointer travels as
 * the empty string, free mode frees and nulls it. */
bool_t xdr_var_string(XDR *xdrs, char **astring);

/* Size of the XDR encoding of text: 4 plus its length rounded up to 4. */
int getXdrStrlen(const char *text);

#ifdef __cplusplus
}

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vorn {

// Adapts a typed codec, `bool_t f(XDR *, T *, VNHeader *)` or one with a
// fourth pointer argument, to the vnXdrCodec form the framing functions take.
template <typename T, bool_t (*F)(XDR *, T *, VNHeader *)>
bool_t codecThunk3(XDR *xdrs, void *data, VNHeader *hdr, void *)
{
    return F(xdrs, static_cast<T *>(data), hdr);
}

template <typename T, typename E, bool_t (*F)(XDR *, T *, VNHeader *, E *)>
bool_t codecThunk4(XDR *xdrs, void *data, VNHeader *hdr, void *extra)
{
    return F(xdrs, static_cast<T *>(data), hdr, static_cast<E *>(extra));
}

template <typename F> struct CodecOf;
template <typename T> struct CodecOf<bool_t (*)(XDR *, T *, VNHeader *)> {
    template <auto Fn> static constexpr vnXdrCodec get = &codecThunk3<T, Fn>;
};
template <typename T, typename E> struct CodecOf<bool_t (*)(XDR *, T *, VNHeader *, E *)> {
    template <auto Fn> static constexpr vnXdrCodec get = &codecThunk4<T, E, Fn>;
};

// vorn::codec<xdr_masterInfo> is xdr_masterInfo in the vnXdrCodec form.
template <auto Fn>
inline constexpr vnXdrCodec codec = CodecOf<decltype(Fn)>::template get<Fn>;

// Version gate: true when the message's header is newer than version. Free
// mode may run without a header; no codec allocates behind a gate.
inline bool versionAbove(const VNHeader *hdr, unsigned version)
{
    return hdr != nullptr && hdr->version > version;
}

// Bytes a decoding memory stream has left to read.
inline unsigned int xdrBytesLeft(const XDR *xdrs)
{
    return xdrs->x_handy;
}

// True when count elements of at least elemSize bytes each can still follow
// in a decoding stream; always true when encoding or freeing. Every decoder
// asks this before it allocates for a count that came from the wire.
bool countFits(XDR *xdrs, long long count, unsigned long long elemSize = 4);

// A string in fixed storage of cap bytes: at most cap - 1 characters travel.
// Decoding empties the storage first; free mode leaves it alone.
bool_t xdrFixedString(XDR *xdrs, char *buf, size_t cap);

// A string of at most maxlen bytes into allocated storage (free mode frees and
// nulls it). The length is checked against maxlen and the bytes left first.
bool_t xdrBoundedString(XDR *xdrs, char **s, unsigned maxlen);

// Whether an array of capacity records kept from the last reply serves a
// reply of n records: one about as large, as every poll of the same cluster
// brings, is cleared in place, which costs a fraction of faulting in a fresh
// zeroed array; one much smaller gives the large array back.
inline bool keepsArray(long long n, long long capacity)
{
    return n <= capacity && capacity <= 2 * n + 64;
}

// An array of n entries of T: allocates n zeroed entries (none for n 0) when
// decoding, after countFits. False on a bad count or memory.
template <typename T>
bool xdrAllocArray(XDR *xdrs, T **arr, long long n)
{
    if (n < 0 || !countFits(xdrs, n))
        return false;
    *arr = nullptr;
    if (n == 0)
        return true;
    *arr = static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
    return *arr != nullptr;
}

// Fixed-size values travel as one 32-bit word each: int, unsigned, float (by
// its bits), and short and char widened to a word.
inline int32_t toWord(int v) { return v; }
inline int32_t toWord(unsigned v) { return static_cast<int32_t>(v); }
inline int32_t toWord(short v) { return v; }
inline int32_t toWord(char v) { return v; }
inline int32_t toWord(float v)
{
    int32_t w;
    memcpy(&w, &v, sizeof(w));
    return w;
}
inline void fromWord(int32_t w, int *v) { *v = w; }
inline void fromWord(int32_t w, unsigned *v) { *v = static_cast<unsigned>(w); }
inline void fromWord(int32_t w, short *v) { *v = static_cast<short>(w); }
inline void fromWord(int32_t w, char *v) { *v = static_cast<char>(w); }
inline void fromWord(int32_t w, float *v) { memcpy(v, &w, sizeof(*v)); }
inline bool_t xdrOne(XDR *xdrs, int *v) { return xdr_int(xdrs, v); }
inline bool_t xdrOne(XDR *xdrs, unsigned *v) { return xdr_u_int(xdrs, v); }
inline bool_t xdrOne(XDR *xdrs, short *v) { return xdr_short(xdrs, v); }
inline bool_t xdrOne(XDR *xdrs, char *v) { return xdr_char(xdrs, v); }
inline bool_t xdrOne(XDR *xdrs, float *v) { return xdr_float(xdrs, v); }

// Words of an inline window; a memory stream over an unaligned buffer hands
// out unaligned windows, so they are moved bytewise.
inline int32_t loadWord(const int32_t *p)
{
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return static_cast<int32_t>(ntohl(w));
}
inline void storeWord(int32_t *p, int32_t v)
{
    uint32_t w = htonl(static_cast<uint32_t>(v));
    memcpy(p, &w, sizeof(w));
}

// Codes consecutive word-sized fields. A memory stream hands out the words
// in one inline window, which spares a call per field on large replies; a
// stream that cannot (too few bytes left) codes them one by one and so fails
// at the same field.
template <typename... T>
bool_t xdrFields(XDR *xdrs, T *...v)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (int32_t *buf = XDR_INLINE(xdrs, static_cast<u_int>(sizeof...(T) * 4))) {
        if (xdrs->x_op == XDR_DECODE)
            (fromWord(loadWord(buf++), v), ...);
        else
            (storeWord(buf++, toWord(*v)), ...);
        return TRUE;
    }
    return (xdrOne(xdrs, v) && ...);
}

// Codes n word-sized values of an array the same way.
template <typename T>
bool_t xdrArray(XDR *xdrs, T *arr, unsigned n)
{
    if (xdrs->x_op == XDR_FREE || n == 0)
        return TRUE;
    if (arr == nullptr)
        return FALSE;
    int32_t *buf = n <= (~0u >> 2) ? XDR_INLINE(xdrs, n * 4) : nullptr;
    if (buf != nullptr) {
        if (xdrs->x_op == XDR_DECODE) {
            for (unsigned i = 0; i < n; i++)
                fromWord(loadWord(buf + i), &arr[i]);
        } else {
            for (unsigned i = 0; i < n; i++)
                storeWord(buf + i, toWord(arr[i]));
        }
        return TRUE;
    }
    for (unsigned i = 0; i < n; i++) {
        if (!xdrOne(xdrs, &arr[i]))
            return FALSE;
    }
    return TRUE;
}

// Codes n pairs (a[i], b[i]) of word-sized values, pair after pair.
template <typename A, typename B>
bool_t xdrPairs(XDR *xdrs, A *a, B *b, unsigned n)
{
    if (xdrs->x_op == XDR_FREE || n == 0)
        return TRUE;
    if (a == nullptr || b == nullptr)
        return FALSE;
    int32_t *buf = n <= (~0u >> 3) ? XDR_INLINE(xdrs, n * 8) : nullptr;
    if (buf != nullptr) {
        if (xdrs->x_op == XDR_DECODE) {
            for (unsigned i = 0; i < n; i++) {
                fromWord(loadWord(buf + 2 * i), &a[i]);
                fromWord(loadWord(buf + 2 * i + 1), &b[i]);
            }
        } else {
            for (unsigned i = 0; i < n; i++) {
                storeWord(buf + 2 * i, toWord(a[i]));
                storeWord(buf + 2 * i + 1, toWord(b[i]));
            }
        }
        return TRUE;
    }
    for (unsigned i = 0; i < n; i++) {
        if (!xdrOne(xdrs, &a[i]) || !xdrOne(xdrs, &b[i]))
            return FALSE;
    }
    return TRUE;
}

// Resizes *arr to n entries when decoding, after countFits; n 0 frees it.
// The entries kept keep their values, new ones are not cleared. On failure
// the array is freed and false returned.
template <typename T>
bool xdrResizeArray(XDR *xdrs, T **arr, long long n)
{
    if (n < 0 || !countFits(xdrs, n) || n == 0) {
        free(*arr);
        *arr = nullptr;
        return n == 0;
    }
    void *p = realloc(*arr, static_cast<size_t>(n) * sizeof(T));
    if (p == nullptr) {
        free(*arr);
        *arr = nullptr;
        return false;
    }
    *arr = static_cast<T *>(p);
    return true;
}

// Frees *p (malloc'd) and nulls it.
template <typename T>
void freeNull(T *&p)
{
    free(const_cast<std::remove_const_t<T> *>(p));
    p = nullptr;
}

} // namespace vorn

#endif

#endif
