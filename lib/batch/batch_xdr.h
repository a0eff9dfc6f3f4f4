/* XDR codecs of the batch query and administration records. Each codec
 * encodes, decodes and, on a stream in free mode, releases; the header's
 * version decides which gated fields travel. Reply decoders set vnserrno 52
 * when memory runs out; a caller reports any other failure as 58. */
#ifndef VORN_BATCH_BATCH_XDR_H
#define VORN_BATCH_BATCH_XDR_H

#include "core/xdr_frame.h"
#include "vorn/batch_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 by a host reply whose flag says the scheduler has shared
 * resources configured. */
extern int schedSharedResConfigured;

/* The decoder keeps the names (room for numNames + 2), auth_user and resReq
 * in its own storage, released at its next decode or by free mode. */
bool_t xdr_infoReq(XDR *xdrs, struct infoReq *req, struct VNHeader *hdr);

/* Decoded hosts belong to the library until the next decode (or free mode). */
bool_t xdr_hostDataReply(XDR *xdrs, struct hostDataReply *reply, struct VNHeader *hdr);
bool_t xdr_hostInfoEnt(XDR *xdrs, struct hostInfoEnt *host, struct VNHeader *hdr, int *nIdx);

/* Decoded queues belong to the library until the next decode (or free mode). */
bool_t xdr_queueInfoReply(XDR *xdrs, struct queueInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_queueInfoEnt(XDR *xdrs, struct queueInfoEnt *queue, struct VNHeader *hdr, int *nIdx);
bool_t xdr_numShareAccts(XDR *xdrs, int *num, struct share_acct ***saccts, struct VNHeader *hdr);
bool_t xdr_shareAcct(XDR *xdrs, struct share_acct *acct, struct VNHeader *hdr);
bool_t xdr_shareAcctOwn(XDR *xdrs, int *num, struct share_acct ***saccts, struct VNHeader *hdr);

/* Decoded users belong to the library until the next decode (or free mode). */
bool_t xdr_userInfoReply(XDR *xdrs, struct userInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_userInfoEnt(XDR *xdrs, struct userInfoEnt *user, struct VNHeader *hdr);

/* Decoded groups belong to the caller, who releases them with free mode. */
bool_t xdr_groupInfoReply(XDR *xdrs, struct groupInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_groupInfoEnt(XDR *xdrs, struct groupInfoEnt *group, struct VNHeader *hdr);

/* Decoding releases the reply's previous content first, so the reply must
 * start zeroed. */
bool_t xdr_ugroupInfoReply(XDR *xdrs, struct ugroupInfoReply *reply, struct VNHeader *hdr);

#ifdef __cplusplus
}

namespace vorn {

// One element behind its size prefix. A decoder reads the element inside its
// window of S - 4 bytes, so a short element fails instead of reading into the
// next one, and continues at P + S whatever the codec read. Encoding and
// free mode are those of xdr_arrayElement.
bool_t windowedElement(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, void *extra);

} // namespace vorn
#endif

#endif
