// The filter is a short classic BPF program: the architecture first, so that
// a system-call number of another one is never taken for close or close_range.
#include "core/support/seccomp_refusal.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace vorn::test {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

sock_filter stmt(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter jump(unsigned short code, unsigned k, unsigned char jt, unsigned char jf)
{
    return BPF_JUMP(code, k, jt, jf);
}

}  // namespace

bool refuseCloseRange(int error, int closeAbove)
{
    if (kArch == 0) {
        errno = ENOSYS;
        return false;
    }
    const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    std::vector<sock_filter> prog = {
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        stmt(BPF_RET | BPF_K, refuse),
    };
    if (closeAbove >= 0) {
        // close takes an int: the low word of its argument is the descriptor.
        const std::vector<sock_filter> closes = {
            jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
            stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            jump(BPF_JMP | BPF_JGT | BPF_K, static_cast<unsigned>(closeAbove), 0, 1),
            stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        prog.insert(prog.end(), closes.begin(), closes.end());
    }
    prog.push_back(stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

}  // namespace vorn::test
