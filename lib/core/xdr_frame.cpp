// Message framing and the primitive codecs every record codec builds on.
#include "core/xdr_frame.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/xdr_shared.h"
#include "vorn/error.h"

namespace {

constexpr unsigned kHeaderLen = VN_HEADER_LEN;
// Reference numbers of cluster-information requests run in this window.
constexpr int kRefNumFirst = 1000;
constexpr int kRefNumLast = 32759;
// No decoded element of a string array is longer than this, whatever the
// caller's bound says.
constexpr unsigned kArrayStringMax = 4095;

int refNum = kRefNumFirst;

// Encodes text (null as "") as an XDR string of at most maxlen bytes.
bool_t putString(XDR *xdrs, const char *text, unsigned maxlen)
{
    char *p = const_cast<char *>(text ? text : "");
    return xdr_string(xdrs, &p, maxlen);
}

// Decodes a string of at most maxChars characters into buf, which holds at
// least maxChars + 1 bytes; buf stays empty on failure.
bool_t getStringInto(XDR *xdrs, char *buf, unsigned maxChars)
{
    buf[0] = '\0';
    char *p = buf;
    if (!xdr_string(xdrs, &p, maxChars)) {
        buf[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

// A counted byte string of at most cap bytes held inline at data (a port, an
// address): decoding clears the storage first; free mode has nothing to free.
bool_t inlineBytes(XDR *xdrs, void *data, unsigned cap)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    char *p = static_cast<char *>(data);
    u_int len = cap;
    if (xdrs->x_op == XDR_DECODE)
        memset(data, 0, cap);
    return xdr_bytes(xdrs, &p, &len, cap);
}

// Builds a frame in buf (capacity len) and writes it with one call: 0, -1
// (encoding failed, vnerrno 1) or -2 (short write, vnerrno 2).
int encodeAndWrite(int s, char *buf, int len, VNHeader *hdr, void *data, vnXdrCodec codec, int options,
                   vnAuth *auth, vnWriteFunc writeFunc)
{
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<u_int>(std::max(len, 0)), XDR_ENCODE);
    bool_t ok = xdr_encodeMsg(&xdrs, data, hdr, codec, options, auth);
    int size = static_cast<int>(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    if (!ok) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }
    if (writeFunc(s, buf, size) != size) {
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    return 0;
}

} // namespace

namespace vorn {

bool countFits(XDR *xdrs, long long count, unsigned long long elemSize)
{
    if (count < 0)
        return false;
    if (xdrs->x_op != XDR_DECODE)
        return true;
    // Divided rather than multiplied: a wire count times a large element
    // size would wrap.
    if (count == 0 || elemSize == 0)
        return true;
    return static_cast<unsigned long long>(count) <= xdrBytesLeft(xdrs) / elemSize;
}

bool_t xdrFixedString(XDR *xdrs, char *buf, size_t cap)
{
    if (xdrs->x_op == XDR_FREE || cap == 0)
        return xdrs->x_op == XDR_FREE;
    unsigned maxChars = static_cast<unsigned>(cap - 1);
    if (xdrs->x_op == XDR_DECODE)
        return getStringInto(xdrs, buf, maxChars);
    if (strnlen(buf, cap) == cap)
        return FALSE;
    return putString(xdrs, buf, maxChars);
}

bool_t xdrBoundedString(XDR *xdrs, char **s, unsigned maxlen)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        freeNull(*s);
        return TRUE;
    case XDR_ENCODE:
        return putString(xdrs, *s, maxlen);
    case XDR_DECODE:
        break;
    }
    *s = nullptr;
    u_int len;
    if (!xdr_u_int(xdrs, &len))
        return FALSE;
    // The length word is the peer's claim: it must fit both the bound and
    // what is left of the message before anything is allocated for it.
    if (len > maxlen || len > xdrBytesLeft(xdrs))
        return FALSE;
    char *p = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (p == nullptr)
        return FALSE;
    if (!xdr_opaque(xdrs, p, len)) {
        free(p);
        return FALSE;
    }
    p[len] = '\0';
    *s = p;
    return TRUE;
}

} // namespace vorn

extern "C" {

int currentSN = 0;

struct VNHeader *initVNHeader_(struct VNHeader *hdr)
{
    memset(hdr, 0, sizeof(*hdr));
    hdr->version = VN_PROTO_VERSION;
    return hdr;
}

int getRefNum_(void)
{
    refNum = refNum >= kRefNumLast ? kRefNumFirst : refNum + 1;
    return refNum;
}

bool_t xdr_VNHeader(XDR *xdrs, struct VNHeader *hdr)
{
    u_int word1 = 0;
    u_int word3 = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        word1 = (static_cast<u_int>(hdr->refCode) << 16) | (static_cast<u_int>(hdr->opCode) & 0xFFFFu);
        word3 = (static_cast<u_int>(hdr->version) << 16) | hdr->reserved;
    }
    if (!xdr_u_int(xdrs, &word1) || !xdr_u_int(xdrs, &hdr->length) || !xdr_u_int(xdrs, &word3)
        || !xdr_u_int(xdrs, &hdr->reserved0))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        hdr->refCode = static_cast<unsigned short>(word1 >> 16);
        hdr->opCode = static_cast<short>(word1 & 0xFFFFu);
        hdr->version = static_cast<unsigned short>(word3 >> 16);
        hdr->reserved = static_cast<unsigned short>(word3 & 0xFFFFu);
    }
    return TRUE;
}

bool_t xdr_packVNHeader(char *buffer, struct VNHeader *hdr)
{
    XDR xdrs;
    xdrmem_create(&xdrs, buffer, kHeaderLen, XDR_ENCODE);
    bool_t ok = xdr_VNHeader(&xdrs, hdr);
    xdr_destroy(&xdrs);
    if (!ok)
        vnerrno = VNERR_BAD_XDR;
    return ok;
}

bool_t xdr_encodeMsg(XDR *xdrs, void *data, struct VNHeader *hdr, vnXdrCodec codec, int options,
                     struct vnAuth *auth)
{
    if (!XDR_SETPOS(xdrs, kHeaderLen))
        return FALSE;
    if (hdr->reserved != 0)
        hdr->version = VN_PROTO_VERSION;
    if (auth != nullptr && !xdr_vnAuth(xdrs, auth, hdr))
        return FALSE;
    if (data != nullptr && (codec == nullptr || !codec(xdrs, data, hdr, nullptr)))
        return FALSE;
    u_int end = XDR_GETPOS(xdrs);
    // Bit 0x1 keeps the caller's length: the header announces data that the
    // caller sends after the frame.
    if (!(options & 0x1))
        hdr->length = end - kHeaderLen;
    if (!XDR_SETPOS(xdrs, 0) || !xdr_VNHeader(xdrs, hdr) || !XDR_SETPOS(xdrs, end))
        return FALSE;
    return TRUE;
}

bool_t xdr_arrayElement(XDR *xdrs, void *data, struct VNHeader *hdr, vnXdrCodec codec, void *extra)
{
    if (xdrs->x_op == XDR_FREE)
        return codec(xdrs, data, hdr, extra);

    u_int start = XDR_GETPOS(xdrs);
    u_int size = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (!XDR_SETPOS(xdrs, start + 4))
            return FALSE;
    } else {
        if (!xdr_u_int(xdrs, &size))
            return FALSE;
        // The distance covers the size word itself and may not run past the
        // end of the message.
        if (size < 4 || size - 4 > vorn::xdrBytesLeft(xdrs))
            return FALSE;
    }
    if (!codec(xdrs, data, hdr, extra))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        size = XDR_GETPOS(xdrs) - start;
        if (!XDR_SETPOS(xdrs, start) || !xdr_u_int(xdrs, &size))
            return FALSE;
    }
    return XDR_SETPOS(xdrs, start + size);
}

bool_t xdr_array_string(XDR *xdrs, char **astring, int maxlen, int count)
{
    unsigned bound = maxlen < 0 ? 0u : static_cast<unsigned>(maxlen);
    for (int i = 0; i < count; i++) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            vorn::freeNull(astring[i]);
            break;
        case XDR_ENCODE:
            if (!putString(xdrs, astring[i], bound))
                return FALSE;
            break;
        case XDR_DECODE: {
            char line[kArrayStringMax + 1];
            astring[i] = getStringInto(xdrs, line, std::min(bound, kArrayStringMax)) ? putstr_(line) : nullptr;
            if (astring[i] == nullptr) {
                for (int j = 0; j < i; j++)
                    vorn::freeNull(astring[j]);
                return FALSE;
            }
            break;
        }
        }
    }
    return TRUE;
}

int readDecodeHdr_(int s, char *buf, vnReadFunc readFunc, XDR *xdrs, struct VNHeader *hdr)
{
    int cc = readFunc(s, buf, kHeaderLen);
    if (cc != static_cast<int>(kHeaderLen)) {
        if (cc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -3;
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    if (!xdr_VNHeader(xdrs, hdr)) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }
    return 0;
}

int readDecodeMsg_(int s, char *buf, struct VNHeader *hdr, vnReadFunc readFunc, XDR *xdrs, void *data,
                   vnXdrCodec xdrFunc, struct vnAuth *auth)
{
    u_int pos = XDR_GETPOS(xdrs);
    u_int capacity = pos + vorn::xdrBytesLeft(xdrs);
    // The header's length is the peer's word: a body that does not fit the
    // buffer behind the stream is refused before anything is read into it.
    if (hdr->length > capacity || hdr->length > static_cast<u_int>(INT_MAX)) {
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    int len = static_cast<int>(hdr->length);
    if (readFunc(s, buf, len) != len) {
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    // Stale bytes behind the body are not part of the message: a body that
    // ends early fails to decode instead of reading them.
    if (xdrs->x_base == buf && pos <= hdr->length)
        xdrs->x_handy = hdr->length - pos;
    if (auth != nullptr && !xdr_vnAuth(xdrs, auth, hdr)) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }
    if (data != nullptr && (xdrFunc == nullptr || !xdrFunc(xdrs, data, hdr, nullptr))) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }
    return 0;
}

int writeEncodeMsg_(int s, char *buf, int len, struct VNHeader *hdr, void *data, vnWriteFunc writeFunc,
                    vnXdrCodec xdrFunc, int options)
{
    return encodeAndWrite(s, buf, len, hdr, data, xdrFunc, options, nullptr, writeFunc);
}

int writeEncodeHdr_(int s, struct VNHeader *hdr, vnWriteFunc writeFunc)
{
    char buf[kHeaderLen];
    hdr->length = 0;
    if (!xdr_packVNHeader(buf, hdr))
        return -1;
    if (writeFunc(s, buf, kHeaderLen) != static_cast<int>(kHeaderLen)) {
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    return 0;
}

int lsSendMsg_(int s, int opCode, int hdrLength, void *data, char *reqBuf, int reqLen, vnXdrCodec xdrFunc,
               vnWriteFunc writeFunc, struct vnAuth *auth)
{
    struct VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = static_cast<short>(opCode);
    hdr.refCode = static_cast<unsigned short>(currentSN);
    if (data == nullptr)
        hdr.length = static_cast<u_int>(hdrLength);
    return encodeAndWrite(s, reqBuf, reqLen, &hdr, data, xdrFunc, data == nullptr ? 0x1 : 0, auth, writeFunc);
}

int lsRecvMsg_(int s, char *buf, int bufLen, struct VNHeader *hdr, void *data, vnXdrCodec xdrFunc,
               vnReadFunc readFunc)
{
    if (bufLen < static_cast<int>(kHeaderLen)) {
        vnerrno = VNERR_MSG_SYS;
        return -2;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<u_int>(bufLen), XDR_DECODE);
    int cc = readDecodeHdr_(s, buf, readFunc, &xdrs, hdr);
    if (cc == 0 && hdr->length != 0 && data != nullptr) {
        XDR_SETPOS(&xdrs, 0);
        cc = readDecodeMsg_(s, buf, hdr, readFunc, &xdrs, data, xdrFunc, nullptr);
    }
    xdr_destroy(&xdrs);
    return cc;
}

void xdr_vnfree(vnXdrCodec codec, void *record, struct VNHeader *hdr)
{
    XDR xdrs;
    memset(&xdrs, 0, sizeof(xdrs));
    xdrs.x_op = XDR_FREE;
    codec(&xdrs, record, hdr, nullptr);
}

bool_t xdr_time_t(XDR *xdrs, time_t *t)
{
    u_int v = static_cast<u_int>(*t);
    if (!xdr_u_int(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *t = static_cast<time_t>(v);
    return TRUE;
}

bool_t xdr_portno(XDR *xdrs, unsigned short *port)
{
    return inlineBytes(xdrs, port, sizeof(*port));
}

bool_t xdr_address(XDR *xdrs, unsigned int *addr)
{
    return inlineBytes(xdrs, addr, sizeof(*addr));
}

bool_t my_xdr_float(XDR *xdrs, float *f)
{
    return xdr_float(xdrs, f);
}

bool_t xdr_stringLen(XDR *xdrs, struct stringLen *str, struct VNHeader *)
{
    return vorn::xdrFixedString(xdrs, str->name, str->len > 0 ? static_cast<size_t>(str->len) : 0);
}

bool_t xdr_var_string(XDR *xdrs, char **astring)
{
    return vorn::xdrBoundedString(xdrs, astring, UINT_MAX);
}

int getXdrStrlen(const char *text)
{
    if (text == nullptr)
        return 4;
    return 4 + static_cast<int>((strlen(text) + 3) / 4 * 4);
}

} // extern "C"
