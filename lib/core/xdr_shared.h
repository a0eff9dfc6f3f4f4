/* Codecs of the records several protocols share: authentication, a job's
 * resource usage, the portable usage and limit records, counted byte blocks,
 * 64-bit integers, file status and the daemon debug request. */
#ifndef VORN_CORE_XDR_SHARED_H
#define VORN_CORE_XDR_SHARED_H

#include <sys/stat.h>

#include "core/xdr_frame.h"
#include "vorn/rusage.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoding always sends options 2 and stores it in the record. A DCE token is
 * allocated by the decoder and released in free mode. */
bool_t xdr_vnAuth(XDR *xdrs, struct vnAuth *auth, struct VNHeader *hdr);

/* An upper bound of the bytes auth takes on the wire; 0 for a null record. */
int xdr_vnAuthSize(struct vnAuth *auth);

/* Free mode releases every array and string decoding allocated, nulls the
 * pointers and zeroes the counts, as freeJUsage does. */
bool_t xdr_jRusage(XDR *xdrs, struct jRusage *ru, struct VNHeader *hdr);
bool_t xdr_pidInfo(XDR *xdrs, struct pidInfo *pinfo, struct VNHeader *hdr);
bool_t xdr_containerInfo(XDR *xdrs, struct containerInfo *cinfo, struct VNHeader *hdr);

bool_t xdr_vnRusage(XDR *xdrs, struct vnRusage *ru, struct VNHeader *hdr);
bool_t xdr_vnLimit(XDR *xdrs, struct vnLimit *limit, struct VNHeader *hdr);
bool_t xdr_lenData(XDR *xdrs, struct lenData *ld);
bool_t xdr_VNlong(XDR *xdrs, VN_LONG_INT *value);
bool_t xdr_stat(XDR *xdrs, struct stat *st, struct VNHeader *hdr);

/* A decoded hostName points to a 64-byte buffer owned by the library and
 * overwritten by the next decode. */
bool_t xdr_debugReq(XDR *xdrs, struct debugReq *req, struct VNHeader *hdr);

#ifdef __cplusplus
}

namespace vorn {

// One int as a record, for ints that travel behind an element size prefix.
bool_t xdrIntRecord(XDR *xdrs, int *value, VNHeader *hdr);

} // namespace vorn
#endif

#endif
