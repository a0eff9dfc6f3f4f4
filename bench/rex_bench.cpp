// Round trips of the remote-execution client against the execution daemon's
// loopback stand-in, next to a bare loopback TCP echo measured in the same
// run: 10,000 synchronous requests over one connection, and 10,000 task
// messages sent and 10,000 echoed back. Each reports requests per second and
// the median round trip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "exec/support/rexenv.h"
#include "vorn/error.h"
#include "exec/rextables.h"
#include "vorn/rex.h"

namespace {

constexpr int kRounds = 10000;
constexpr int kTask = 7;

using Clock = std::chrono::steady_clock;

// The stand-in echoing task messages, connected once for the whole run.
int connection()
{
    static std::unique_ptr<vorn::test::RexEnv> env;
    static int s = -1;
    if (env == nullptr) {
        vorn::sim::ExeScript script;
        script.echoTaskMessages = true;
        // The stand-in writes no record file: its own cost is not the client's.
        env = std::make_unique<vorn::test::RexEnv>(script, false);
        s = vnConnect("hostA");
        if (s < 0 || lsConnWait_("hostA") < 0)
            throw std::runtime_error(std::string("connect: ") + vnSysMsg());
    }
    return s;
}

// Times kRounds calls of roundTrip and reports their rate and median.
template <typename F>
void timeRounds(benchmark::State &state, F roundTrip)
{
    std::vector<double> micros;
    micros.reserve(kRounds);
    for (auto _ : state) {
        micros.clear();
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; i++) {
            const auto t0 = Clock::now();
            if (!roundTrip()) {
                state.SkipWithError(vnSysMsg());
                return;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::nth_element(micros.begin(), micros.begin() + kRounds / 2, micros.end());
        state.counters["req_per_s"] = kRounds / seconds;
        state.counters["median_us"] = micros[kRounds / 2];
    }
}

void BM_SyncRequests(benchmark::State &state)
{
    connection();
    timeRounds(state, [] { return vnRchdir("hostA", "/") == 0; });
}

void BM_TaskMessages(benchmark::State &state)
{
    const int s = connection();
    static bool registered = false;
    if (!registered) {
        registered = true;
        tid_register(kTask, s, 0, "hostA", 1);
    }
    char out[64] = "a task message of some length";
    char in[64];
    // Each round: one message to the task (with its acknowledgement) and
    // the task's message back.
    timeRounds(state, [&] { return lsMsgSnd_(kTask, out, 32, 0) == 32 && lsMsgRcv_(kTask, in, sizeof in, 0) == 32; });
}

// A bare loopback TCP echo of 16-byte frames, the floor of any round trip.
void BM_TcpEcho(benchmark::State &state)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        state.SkipWithError("listen");
        return;
    }
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int c = accept(l, nullptr, nullptr);
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[64];
        for (;;) {
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0 || write(c, buf, static_cast<size_t>(n)) != n)
                _exit(0);
        }
    }
    close(l);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    char frame[16] = {};
    timeRounds(state, [&] {
        if (write(s, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame))
            return false;
        size_t got = 0;
        while (got < sizeof frame) {
            const ssize_t n = read(s, frame + got, sizeof frame - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    });
    close(s);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

BENCHMARK(BM_TcpEcho)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncRequests)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
