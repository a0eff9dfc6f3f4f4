// Synchronous framed exchanges over loopback TCP: a 16-byte request answered
// with a 1 MB reply by a peer thread. Reports round trips and reply bytes per
// second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/channel.h"
#include "vorn/wire.h"

namespace {

// Times chanRPC against a peer thread in the same process, over one connection kept for the whole
// run. The socket listens before the peer starts, so a connect can queue until accept is reached.
// Closing the channel at the end gives the peer end of file, which ends its loop and lets join
// return.
constexpr uint32_t REPLY_BYTES = 1u << 20;

// Lays out four words in network byte order; the first, 1001 in the high half and 1 in the low,
// goes out as 03 E9 00 01.
std::string header(uint32_t length)
{
    uint32_t words[4] = {htonl((1001u << 16) | 1u), htonl(length), htonl(unsigned{VN_PROTO_VERSION} << 16), 0};
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// TCP may deliver a message in pieces, so this reads on until n bytes are in; end of file and
// errors both give false.
bool readFull(int fd, char *buf, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, buf, n);
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFull(int fd, const char *buf, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL makes a send on a closed connection fail instead of raising SIGPIPE, which
        // would end the program.
        ssize_t put = send(fd, buf, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        buf += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Answers every 16-byte request on the one accepted connection with the same
// prebuilt 1 MB reply until the client goes away.
void servePeer(int listener)
{
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0)
        return;
    std::string reply = header(REPLY_BYTES) + std::string(REPLY_BYTES, 'r');
    char request[16];
    while (readFull(conn, request, sizeof request) && writeFull(conn, reply.data(), reply.size())) {
    }
    close(conn);
}

void BM_ChanRpcMegabyteReply(benchmark::State &state)
{
    if (chanInit_() != 0) {
        state.SkipWithError("no channel table");
        return;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and getsockname writes it into addr for the
    // connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        state.SkipWithError("no listener");
        close(listener);
        return;
    }
    std::thread peer(servePeer, listener);

    int chfd = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    if (chfd < 0 || chanConnect(chfd, &addr, 5000, 0) != 0) {
        state.SkipWithError("connect failed");
        // Wakes a peer still blocked in accept, which join would otherwise wait on forever.
        shutdown(listener, SHUT_RDWR);
        peer.join();
        close(listener);
        return;
    }
    std::string request = header(0);
    Buffer in{};
    in.forw = in.back = &in;
    in.data = request.data();
    in.len = static_cast<int>(request.size());
    for (auto _ : state) {
        Buffer out{};
        VNHeader hdr{};
        if (chanRPC(chfd, &in, &out, &hdr, 0) != 0 || static_cast<uint32_t>(out.len) != REPLY_BYTES) {
            state.SkipWithError("exchange failed");
            free(out.data);
            break;
        }
        benchmark::DoNotOptimize(out.data);
        free(out.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(REPLY_BYTES));
    chanClose_(chfd);
    peer.join();
    close(listener);
}

// Wall time, because the peer's work and the waiting do not show in this thread's CPU time.
BENCHMARK(BM_ChanRpcMegabyteReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
