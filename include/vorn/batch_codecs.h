/* XDR codecs of the batch parameter, limit, job-submission, job-control and
 * job-information records. Each codec takes the stream, the record and the
 * message's header, whose version decides which gated fields travel, and
 * returns TRUE when every field it codes went through. The same function
 * encodes, decodes and, on a stream in free mode, releases what a decode
 * allocated for the record.
 *
 * Every decoder treats the stream as hostile: a negative count, a count whose
 * items cannot fit in the bytes left, a text longer than its storage and a
 * truncated record all fail the decode (FALSE) and leave no allocation behind
 * that the record does not point to. */
#ifndef VORN_BATCH_CODECS_H
#define VORN_BATCH_CODECS_H

#include <pwd.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "vorn/batch_jobs.h"
#include "vorn/batch_params.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parameters and other batch records ------------------------------------ */

/* Versions from which gated parameter and limit fields travel. */
#define VN_VERSION_PARAM_LOCALDIR 9211
#define VN_VERSION_PARAM_MAIL 9213
#define VN_VERSION_PARAM_PW_FILTER 9220
#define VN_VERSION_PARAM_EVENT_FILES 9220
#define VN_VERSION_PARAM_EGROUP 9230
#define VN_VERSION_PARAM_VIEW_ALLJOBS 10240
#define VN_VERSION_PARAM_POWER_SCHED 10241
#define VN_VERSION_PARAM_ESTREAM_INTERVAL 10242
#define VN_VERSION_PARAM_ESTREAM_DIR 10250
#define VN_VERSION_PARAM_JOBCLEAN 10251
#define VN_VERSION_LIMIT_ADMIN 10252
/* A control request below this version carries no message. */
#define VN_VERSION_CTRL_MESSAGE 20

/* A decode replaces each text the message carries (the earlier one is
 * freed) and leaves the fields of gates the message lies below as they were.
 * Free mode releases every text of the record, estream_dir included. */
bool_t xdr_parameterInfo(XDR *xdrs, struct parameterInfo *param, struct VNHeader *hdr);

bool_t xdr_controlReq(XDR *xdrs, struct controlReq *req, struct VNHeader *hdr);

/* Decoders start from empty counts and null arrays; running out of memory
 * sets vnerrno 23. Free mode releases everything and zeroes the counts. */
bool_t xdr_vnSchedSharedResourceInfoReply(XDR *xdrs, struct vnSchedSharedResourceInfoReply *reply,
                                          struct VNHeader *hdr);
bool_t xdr_vnSchedSharedResourceInfo(XDR *xdrs, struct vnSchedSharedResourceInfo *info, struct VNHeader *hdr);
bool_t xdr_schedShareResourceInstance(XDR *xdrs, struct vnSchedSharedResourceInstance *inst,
                                      struct VNHeader *hdr);

/* Decoders start from empty counts and null arrays; what they allocate
 * belongs to the record until free mode releases it. */
bool_t xdr_resLimitReply(XDR *xdrs, struct resLimitReply *reply, struct VNHeader *hdr);
bool_t xdr_resLimitEnt(XDR *xdrs, struct resLimit *limit, struct VNHeader *hdr);
bool_t xdr_resLimitUsageEnt(XDR *xdrs, struct resLimitUsage *usage, struct VNHeader *hdr);
bool_t xdr_resLimitMod(XDR *xdrs, struct resLimitMod *mod, struct VNHeader *hdr);

/* pw_name and the VN_PASSWD_BLOCK_LEN-byte enciphered block at pw_passwd;
 * the block travels as 64 hexadecimal digits. A decode allocates both (the
 * block with one NUL byte after it) and frees the record's earlier ones;
 * free mode releases them. The block is cleared before it is freed, so a
 * record that is decoded into or freed holds null or a block of this codec. */
bool_t xdr_passwd(XDR *xdrs, struct passwd *pw, struct VNHeader *hdr);

bool_t xdr_umapReq(XDR *xdrs, struct umapReq *req, struct VNHeader *hdr);
bool_t xdr_umapInfoReply(XDR *xdrs, struct umapInfoEnt *info, struct VNHeader *hdr);
bool_t xdr_apps(XDR *xdrs, struct appConf *conf, struct VNHeader *hdr);

/* ---- Job submission and job control ----------------------------------------- */

bool_t xdr_submitReq(XDR *xdrs, struct submitReq *req, struct VNHeader *hdr);
bool_t xdr_submit(XDR *xdrs, struct submit *sub, struct VNHeader *hdr);
bool_t xdr_xFile(XDR *xdrs, struct xFile *xf, struct VNHeader *hdr);
bool_t xdr_modifyReq(XDR *xdrs, struct modifyReq *req, struct VNHeader *hdr);
bool_t xdr_submitSchedReply(XDR *xdrs, struct submitSchedReply *reply, struct VNHeader *hdr);
bool_t xdr_signalReq(XDR *xdrs, struct signalReq *req, struct VNHeader *hdr);
bool_t xdr_jobPeekReq(XDR *xdrs, struct jobPeekReq *req, struct VNHeader *hdr);
bool_t xdr_jobPeekReply(XDR *xdrs, struct jobPeekReply *reply, struct VNHeader *hdr);
bool_t xdr_jobSwitchReq(XDR *xdrs, struct jobSwitchReq *req, struct VNHeader *hdr);
bool_t xdr_jobMoveReq(XDR *xdrs, struct jobMoveReq *req, struct VNHeader *hdr);
bool_t xdr_migReq(XDR *xdrs, struct migReq *req, struct VNHeader *hdr);
bool_t xdr_runJobReq(XDR *xdrs, struct runJobRequest *req, struct VNHeader *hdr);
bool_t xdr_jobAttrReq(XDR *xdrs, struct jobAttrInfoEnt *attr, struct VNHeader *hdr);
bool_t xdr_reduceReq(XDR *xdrs, struct reduceReq *req, struct VNHeader *hdr);
bool_t xdr_jobID(XDR *xdrs, VN_LONG_INT *jobId, struct VNHeader *hdr);

/* ---- Job information ---------------------------------------------------------- */

/* Versions from which gated job-information fields travel. */
#define VN_VERSION_JOBINFO_NO_AUTH 33
#define VN_VERSION_JOBINFO_AVG_RUSAGE 20
#define VN_VERSION_JOBINFO_AVG_RUSAGE_ALWAYS 40
#define VN_VERSION_JOBINFO_TASKS 80
#define VN_VERSION_JOBINFO_MSG 90
#define VN_VERSION_JOBINFO_GPU 9211
#define VN_VERSION_JOBINFO_RUNLIMIT 9212
#define VN_VERSION_JOBINFO_CPU_UT 9221
#define VN_VERSION_JOBINFO_RESREQ 9231
#define VN_VERSION_JOBINFO_REQ_GPUS 10251
#define VN_VERSION_JOBINFO_PTIME 10253

bool_t xdr_jobInfoReq(XDR *xdrs, struct jobInfoReq *req, struct VNHeader *hdr);
bool_t xdr_jobInfoReq2(XDR *xdrs, struct jobInfoReq2 *req, struct VNHeader *hdr);
bool_t xdr_jobInfoHead(XDR *xdrs, struct jobInfoHead *head, struct VNHeader *hdr);
bool_t xdr_jobInfoReply(XDR *xdrs, struct jobInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_jgrpInfoReply(XDR *xdrs, struct jobInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_taskInfo(XDR *xdrs, struct taskInfo *task, struct VNHeader *hdr);
bool_t xdr_jobInfoEnt(XDR *xdrs, struct jobInfoEnt *job, struct VNHeader *hdr);
bool_t xdr_jobInfos(XDR *xdrs, struct jobInfos *infos, struct VNHeader *hdr);
bool_t xdr_vnMsg(XDR *xdrs, struct vnMsg *m, struct VNHeader *hdr);
bool_t xdr_jobdep(XDR *xdrs, struct job_dep *dep, struct VNHeader *hdr);
bool_t xdr_jgroup(XDR *xdrs, struct job_group *grp, struct VNHeader *hdr);

#ifdef __cplusplus
}
#endif

#endif
