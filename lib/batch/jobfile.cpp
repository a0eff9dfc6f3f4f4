// Sending a job file to a daemon: a length word followed by the file's bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "core/sockio.h"
#include "vorn/batch_error.h"
#include "vorn/batchutil.h"

extern "C" int sndJobFile_(int s, struct lenData *jf)
{
    // A negative length would announce a size the peer can never be sent.
    if (jf == nullptr || jf->len < 0 || (jf->len > 0 && jf->data == nullptr)) {
        vnserrno = SE_SYS_CALL;
        return -1;
    }
    const std::uint32_t word = htonl(static_cast<std::uint32_t>(jf->len));
    char header[sizeof word];
    std::memcpy(header, &word, sizeof word);
    if (b_write_fix(s, header, sizeof header) != static_cast<int>(sizeof header)
        || b_write_fix(s, jf->data, jf->len) != jf->len) {
        vnserrno = SE_SYS_CALL;
        return -1;
    }
    return 0;
}
