// The remote-execution client when memory runs out: every request fails with
// the memory error and the caller's process goes on.
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/support/memory_limit.h"
#include "exec/support/rexenv.h"
#include "rexclient.h"
#include "rextables.h"
#include "vorn/error.h"

namespace {

using vorn::test::RexEnv;

// Larger than the room the child is given, far smaller than the test machine.
constexpr std::size_t kLarge = std::size_t{64} << 20;
constexpr std::size_t kRoom = std::size_t{16} << 20;

TEST(RexMemory, RequestsFailWithTheMemoryError)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    RexEnv env;
    const int s = vnConnect("hostA");
    ASSERT_GE(s, 0) << vnSysMsg();
    ASSERT_EQ(lsConnWait_("hostA"), 0) << vnSysMsg();
    ASSERT_EQ(tid_register(7, s, 0, "hostA", 1), 0);
    int master = -1;
    int tty = -1;
    ASSERT_EQ(openpty(&master, &tty, nullptr, nullptr, nullptr), 0);

    std::string large(kLarge, 'x');
    large.replace(0, 4, "BIG=");
    char *entries[] = {large.data(), nullptr};
    char cmd[] = "/bin/true";
    char *argv[] = {cmd, large.data(), nullptr};
    exeBill bill{};
    bill.argv = argv;
    int sock = s;

    struct Case {
        const char *call;
        // A request that needs little memory fails only when none is left; a
        // large one already when the room is smaller than it.
        bool exhaust;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"lsMsgSnd_ of a large message", false, [&] { return lsMsgSnd_(7, large.data(), int(kLarge), 0); }},
        {"lsMsgSnd2_ of a large message", false,
         [&] { return lsMsgSnd2_(&sock, EXE_NONEXE, large.data(), int(kLarge), 0); }},
        {"vnRsetenv with a large entry", false, [&] { return vnRsetenv("hostA", entries); }},
        {"sendCmdBill_ with a large argument", false,
         [&] { return sendCmdBill_(s, EXE_EXEC, &bill, nullptr, nullptr); }},
        {"vnRchdir", true, [] { return vnRchdir("hostA", "/tmp"); }},
        {"do_rstty2_", true, [&] { return do_rstty2_(s, tty, 0, 0); }},
        {"lsRSig_ to every host", true, [] { return lsRSig_(nullptr, 0, SIGTERM, 0); }},
    };
    for (const Case &c : cases) {
        // 0: failed with the memory error; 1: wrong result; 2: wrong error;
        // 3: an exception came out of the call; 100: no limit; -1: the child
        // died.
        const auto check = [&c] {
            vnerrno = 0;
            try {
                if (c.run() != -1)
                    return 1;
            } catch (...) {
                return 3;
            }
            return vnerrno == VNERR_MALLOC ? 0 : 2;
        };
        const int got = c.exhaust ? vorn::test::runWithMemoryExhausted(check)
                                  : vorn::test::runInChild([&check] {
                                        return vorn::test::limitAddressSpace(kRoom) ? check() : 100;
                                    });
        EXPECT_EQ(got, 0) << c.call;
    }
    close(master);
    close(tty);
}

}  // namespace
