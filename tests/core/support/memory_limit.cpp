// Child processes with a bounded address space for out-of-memory tests, and
// the heap in use from the C library's allocator statistics.
#include "core/support/memory_limit.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vorn::test {

std::size_t heapInUse() { return mallinfo2().uordblks; }

namespace {

// The blocks taken by exhaustMemory. Kept where the compiler must assume
// they are used, or it may drop the allocations altogether.
void *volatile heldBlocks = nullptr;

}  // namespace

int runInChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool limitAddressSpace(std::size_t extraBytes)
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return false;
    unsigned long pages = 0;
    int n = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    if (n != 1)
        return false;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0)
        return false;
    rl.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

void exhaustMemory()
{
    // Each block holds the link to the previous one, so keeping them needs
    // no memory of its own.
    auto takeAll = [](std::size_t size) {
        while (void *p = std::malloc(size)) {
            *static_cast<void **>(p) = heldBlocks;
            heldBlocks = p;
        }
    };
    for (std::size_t size = std::size_t{1} << 20; size > 4096; size /= 4)
        takeAll(size);
    // Freed small blocks wait in per-size caches that serve only their own
    // size: empty every size class.
    for (std::size_t size = 4096; size >= 16; size -= 8)
        takeAll(size);
}

int runWithMemoryExhausted(const std::function<int()> &body)
{
    return runInChild([&body] {
        if (!limitAddressSpace(std::size_t{1} << 20))
            return 100;
        exhaustMemory();
        return body();
    });
}

}  // namespace vorn::test
