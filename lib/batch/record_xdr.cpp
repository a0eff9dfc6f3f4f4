// Helpers shared by the parameter, limit, job-control and job-information
// codecs.
#include "record_xdr.h"

#include <malloc.h>

#include <cstdint>

namespace vorn::rec {

namespace {

// A memory stream hands out the length word and the bytes as inline
// windows, which spares the per-field calls of xdr_string on large replies;
// any other stream, or one that cannot, goes through xdr_var_string from
// the same position. *s holds the record's previous text or null; its
// storage is reused when the new text fits, since a reader walking a long
// stream with one record would otherwise free and allocate every text of
// every record.
bool_t inlineString(XDR *xdrs, char **s, unsigned maxlen)
{
    u_int start = XDR_GETPOS(xdrs);
    int32_t *lenWord = XDR_INLINE(xdrs, 4);
    if (lenWord != nullptr) {
        auto len = static_cast<uint32_t>(loadWord(lenWord));
        u_int padded = (len + 3u) & ~3u;
        if (len > maxlen || len > xdrBytesLeft(xdrs) || padded < len)
            return FALSE;
        auto *bytes = reinterpret_cast<const char *>(padded > 0 ? XDR_INLINE(xdrs, padded) : lenWord);
        if (bytes != nullptr) {
            char *p = *s;
            if (p == nullptr || malloc_usable_size(p) <= len) {
                freeNull(*s);
                p = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
                if (p == nullptr)
                    return FALSE;
            }
            memcpy(p, bytes, len);
            p[len] = '\0';
            *s = p;
            return TRUE;
        }
        if (!XDR_SETPOS(xdrs, start))
            return FALSE;
    }
    freeNull(*s);
    return xdrBoundedString(xdrs, s, maxlen);
}

} // namespace

bool_t ownedStr(XDR *xdrs, char **s, unsigned maxlen)
{
    if (!decoding(xdrs))
        return xdrBoundedString(xdrs, s, maxlen);
    if (!inlineString(xdrs, s, maxlen)) {
        freeNull(*s);
        return FALSE;
    }
    return TRUE;
}

bool_t plainStr(XDR *xdrs, char **s)
{
    if (encoding(xdrs) && *s == nullptr)
        return FALSE;
    return ownedStr(xdrs, s);
}

bool_t bufStr(XDR *xdrs, char *buf, size_t cap)
{
    if (freeing(xdrs))
        return TRUE;
    if (buf == nullptr) {
        if (decoding(xdrs))
            return FALSE;
        char empty[1] = {'\0'};
        return xdrFixedString(xdrs, empty, cap);
    }
    return xdrFixedString(xdrs, buf, cap);
}

void freeStrings(char ***arr, int *count)
{
    if (*arr != nullptr) {
        for (int i = 0; i < *count; i++)
            free((*arr)[i]);
        free(*arr);
    }
    *arr = nullptr;
    *count = 0;
}

bool_t strArray(XDR *xdrs, char ***arr, int n, unsigned maxlen)
{
    if (freeing(xdrs)) {
        freeStrings(arr, &n);
        return TRUE;
    }
    if (decoding(xdrs)) {
        if (!countOk(xdrs, n, 4) || !allocZeroed(arr, n))
            return FALSE;
    } else if (n > 0 && *arr == nullptr) {
        return FALSE;
    }
    for (int i = 0; i < n; i++) {
        if (!xdrBoundedString(xdrs, &(*arr)[i], maxlen)) {
            if (decoding(xdrs)) {
                int k = i;
                freeStrings(arr, &k);
            }
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace vorn::rec

namespace vorn::rec {

bool_t strArrayKeep(XDR *xdrs, char ***arr, int *count, int n, unsigned maxlen)
{
    if (freeing(xdrs)) {
        freeStrings(arr, count);
        return TRUE;
    }
    if (encoding(xdrs))
        return strArray(xdrs, arr, n, maxlen);
    if (*count != n || *arr == nullptr) {
        freeStrings(arr, count);
        if (!countOk(xdrs, n, 4) || !allocZeroed(arr, n))
            return FALSE;
        *count = n;
    }
    for (int i = 0; i < n; i++) {
        if (!ownedStr(xdrs, &(*arr)[i], maxlen)) {
            freeStrings(arr, count);
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace vorn::rec
