// Feeds arbitrary bytes to the frame readers as a peer's reply: the header
// and body reader behind the cluster-information and execution clients
// (read from the bytes themselves, into a buffer whose size the first byte
// picks), and the channel layer's synchronous exchange over a socket whose
// peer sends the bytes after the first and closes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/channel.h"
#include "core/chantable.h"
#include "core/xdr_frame.h"

namespace {

const uint8_t *input;
size_t inputLeft;

// A peer that delivers the input in reads of at most 7 bytes, then ends.
int readInput(int, char *buf, int len)
{
    int done = 0;
    while (done < len && inputLeft > 0) {
        const size_t step = std::min({static_cast<size_t>(len - done), inputLeft, static_cast<size_t>(7)});
        memcpy(buf + done, input, step);
        input += step;
        inputLeft -= step;
        done += static_cast<int>(step);
    }
    return done == len ? len : -1;
}

void throughFrameReader(const uint8_t *data, size_t size)
{
    // 16 to 16 + 255 * 16 bytes of buffer: bodies that fit and bodies that
    // do not.
    std::vector<char> buf(16 + static_cast<size_t>(data[0]) * 16);
    input = data + 1;
    inputLeft = size - 1;
    char name[64];
    stringLen text = {name, sizeof name};
    VNHeader hdr;
    lsRecvMsg_(0, buf.data(), static_cast<int>(buf.size()), &hdr, &text,
               [](XDR *x, void *d, VNHeader *h, void *) -> bool_t {
                   return xdr_stringLen(x, static_cast<stringLen *>(d), h);
               },
               readInput);
}

void throughExchange(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    // The input fits the socket's buffer (see -max_len in scripts/fuzz).
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(sv[1], data + sent, size - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    const int chfd = chanOpenSock_(sv[0], CHAN_OP_NOQUEUE);
    if (chfd < 0) {
        close(sv[0]);
        close(sv[1]);
        return;
    }
    Buffer out{};
    out.forw = out.back = &out;
    VNHeader hdr;
    // The peer has closed: whatever is missing ends at end of file, never
    // at the time-out.
    if (chanRPC(chfd, nullptr, &out, &hdr, 1000) == 0)
        free(out.data);
    chanClose_(chfd);
    close(sv[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = chanInit_() == 0;
    if (!ready || size < 1)
        return 0;
    throughFrameReader(data, size);
    // The exchange allots the announced body before it reads it, as the
    // peer's length word says (up to CHAN_MAX_BODY); lengths far past what
    // an input can carry only make the runs slow, except those refused.
    if (size >= 9) {
        const uint32_t announced = (uint32_t{data[5]} << 24) | (uint32_t{data[6]} << 16) |
                                   (uint32_t{data[7]} << 8) | data[8];
        if (announced > (1u << 20) && announced <= CHAN_MAX_BODY)
            return 0;
    }
    throughExchange(data + 1, size - 1);
    return 0;
}
