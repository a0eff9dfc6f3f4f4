// Helpers shared by the parameter, limit, job-control and job-information
// codecs.
#include "record_xdr.h"

namespace vorn::rec {

bool_t ownedStr(XDR *xdrs, char **s)
{
    if (decoding(xdrs))
        freeNull(*s);
    return xdr_var_string(xdrs, s);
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
