// Replies read from the estream snapshot files that the scheduler leaves in
// a directory, in place of asking it over the network.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "batch/schedconn.h"
#include "core/mallocptr.h"
#include "core/sockio.h"
#include "core/xdr_frame.h"
#include "vorn/batch_error.h"
#include "vorn/params.h"
#include "vorn/vnsched.h"
#include "vorn/yamlconf.h"

namespace {

// The same bound as a reply read from the scheduler's socket: the length
// word comes from a file any local user may have put there.
constexpr unsigned MAX_SNAPSHOT_BODY = 16u * 1024 * 1024;

const char *estreamDir()
{
    vornConf *conf = vn_conf(genParams_[VN_CONFDIR].paramValue, 1, nullptr);
    if (conf != nullptr && conf->params.estream_dir != nullptr && conf->params.estream_dir[0] != '\0')
        return conf->params.estream_dir;
    return VN_DEFAULT_ESTREAM_DIR;
}

}  // namespace

extern "C" {

int readEstream(const char *filename, char **reply_buf, struct VNHeader *replyHdr, int *fd)
{
    *reply_buf = nullptr;
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/%s", estreamDir(), filename);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        vnserrno = SE_CONN_NONEXIST;
        return -1;
    }
    // The directory lies under the world-writable temporary directory by
    // default: a link planted there must not lead the reader elsewhere.
    int file = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        vnserrno = errno == ELOOP ? SE_XDR : SE_CONN_NONEXIST;
        return -1;
    }
    struct stat st;
    if (fstat(file, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(file);
        vnserrno = SE_XDR;
        return -1;
    }
    *fd = file;
    return readEstreamNext(reply_buf, replyHdr, file);
}

int readEstreamNext(char **reply_buf, struct VNHeader *replyHdr, int fd)
{
    *reply_buf = nullptr;
    char hdrBuf[VN_HEADER_LEN];
    if (b_read_fix(fd, hdrBuf, sizeof hdrBuf) != sizeof hdrBuf) {
        vnserrno = SE_XDR;
        return -1;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, hdrBuf, sizeof hdrBuf, XDR_DECODE);
    bool_t decoded = xdr_VNHeader(&xdrs, replyHdr);
    xdr_destroy(&xdrs);
    if (!decoded) {
        vnserrno = SE_XDR;
        return -1;
    }
    size_t len = replyHdr->length;
    if (len > MAX_SNAPSHOT_BODY) {
        vnserrno = SE_PROTOCOL;
        return -1;
    }
    if (len > 0) {
        vorn::MallocPtr<char> body(static_cast<char *>(calloc(len + 1, 1)));
        if (!body || b_read_fix(fd, body.get(), static_cast<int>(len)) != static_cast<int>(len)) {
            vnserrno = SE_XDR;
            return -1;
        }
        *reply_buf = body.release();
    }
    vnserrno = 0;
    return static_cast<int>(len);
}

}  // extern "C"
