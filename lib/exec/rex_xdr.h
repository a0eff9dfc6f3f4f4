/* Codecs of the execution daemon's request and reply bodies, the portable
 * terminal encoding and the portable resource limits. Every codec encodes,
 * decodes and, in free mode, releases what decoding allocated; true on
 * success. Decoders refuse counts and lengths that the bytes left cannot
 * hold before they allocate. */
#ifndef VORN_EXEC_REX_XDR_H
#define VORN_EXEC_REX_XDR_H

#include <sys/resource.h>
#include <termios.h>

#include "core/xdr_frame.h"
#include "vorn/rex.h"

extern "C" {

bool_t xdr_exeConnect(XDR *xdrs, struct exeConnect *conn, struct VNHeader *hdr);

/* A decoder keeps at most VN_EXE_NLIMITS limits and steps over any further
 * ones by their size prefix, so rppid is read from its own word. */
bool_t xdr_exeBill(XDR *xdrs, struct exeBill *bill, struct VNHeader *hdr);

/* An encoder sends a "DISPLAY=" entry as chDisplay_ rewrites it. */
bool_t xdr_exeSetenv(XDR *xdrs, struct exeSetenv *envReq, struct VNHeader *hdr);
bool_t xdr_exeStty(XDR *xdrs, struct exeStty *tty, struct VNHeader *hdr);
bool_t xdr_exeRKill(XDR *xdrs, struct exeRKill *req, struct VNHeader *hdr);
bool_t xdr_exeGetRusage(XDR *xdrs, struct exeRusage *req, struct VNHeader *hdr);
bool_t xdr_exeChdir(XDR *xdrs, struct exeChdir *req, struct VNHeader *hdr);
bool_t xdr_exeControl(XDR *xdrs, struct exeControl *req, struct VNHeader *hdr);
bool_t xdr_exeGetpid(XDR *xdrs, struct exePid *req, struct VNHeader *hdr);
bool_t xdr_exeSignal(XDR *xdrs, struct exeSignal *req, struct VNHeader *hdr);
bool_t xdr_ttConnect(XDR *xdrs, struct ttConnect *req, struct VNHeader *hdr);
bool_t xdr_ttStatus(XDR *xdrs, struct ttStatus *st, struct VNHeader *hdr);
bool_t xdrTtSshXinfo(XDR *xdrs, struct resSshX *info, struct VNHeader *hdr);
bool_t xdr_resSshDisplay(XDR *xdrs, int *display, struct VNHeader *hdr);
bool_t xdr_rffiles(XDR *xdrs, struct rfiles *files, struct VNHeader *hdr);
bool_t xdr_ropenReq(XDR *xdrs, struct ropenReq *req, struct VNHeader *hdr);
bool_t xdr_rrdwrReq(XDR *xdrs, struct rrdwrReq *req, struct VNHeader *hdr);
bool_t xdr_rlseekReq(XDR *xdrs, struct rlseekReq *req, struct VNHeader *hdr);
bool_t xdr_rmkdirReq(XDR *xdrs, struct rmkdirReq *req, struct VNHeader *hdr);

/* A body of raw bytes the caller placed behind the header: moves the stream
 * to the header's size plus *size. */
bool_t xdr_noxdr(XDR *xdrs, int *size, struct VNHeader *hdr);

/* Frees the names and dir of a decoded list and sets nfiles to 0. */
void free_rfiles(struct rfiles *files);

/* The terminal attributes in the portable encoding. Decoding leaves the line
 * discipline and the input speed alone, and the output speed too when the
 * speed index is outside the table. */
bool_t encodeTermios_(XDR *xdrs, struct termios *tio);
bool_t decodeTermios_(XDR *xdrs, struct termios *tio);

/* One limit between the host's form and the portable halves; index is the
 * portable limit index. Decoding index 6 (open files) caps both values at
 * the process's open-file limit. */
void rlimitEncode_(struct vnLimit *lim, struct rlimit *rlim, int index);
void rlimitDecode_(struct vnLimit *lim, struct rlimit *rlim, int index);

/* Fills the limits of a command request from the calling process: 0, or -1
 * at the first limit that cannot be read (the rest stay unlimited). */
int getLimits(struct vnLimit *limits);
int mygetLimits(struct vnLimit *limits);

}  // extern "C"

namespace vorn {

// The portable open-flag word of host flags and back.
int openFlagsEncode(int flags);
int openFlagsDecode(int wire);

// The portable origin word of a seek origin and back.
int seekOriginEncode(int whence);
int seekOriginDecode(int wire);

}  // namespace vorn

#endif
