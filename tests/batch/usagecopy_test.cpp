// Copies of job usage: every array replaced by an independent copy, emptied
// when the source has none, and one process's usage.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/batchutil.h"

namespace {

// Copies bytes with memcpy, so T must be trivially copyable. An empty vector gives null, matching
// a count of 0.
template <class T>
T *mallocCopy(const std::vector<T> &items)
{
    if (items.empty())
        return nullptr;
    auto *p = static_cast<T *>(std::malloc(sizeof(T) * items.size()));
    std::memcpy(p, items.data(), sizeof(T) * items.size());
    return p;
}

// A usage whose arrays are owned the way the decoders own them, released
// with freeJUsage at the end of the test.
struct Usage {
    // The destructor releases the arrays even when a failed ASSERT leaves the test early.
    jRusage ru{};
    ~Usage() { freeJUsage(&ru); }
};

// Derives the values from seed, so each field differs from its neighbour and two records can be
// told apart: seed 1000 gives 1000 to 1006, seed 5 gives 5 to 11. ru must not own arrays yet, as
// the pointers are overwritten without a release.
void fill(jRusage &ru, int seed, int hosts)
{
    ru.mem = seed;
    ru.swap = seed + 1;
    ru.utime = seed + 2;
    ru.stime = seed + 3;
    ru.nthreads = seed + 4;
    ru.io = seed + 5;
    ru.gmem = seed + 6;
    ru.npids = 2;
    ru.pidInfo = mallocCopy(std::vector<pidInfo>{{seed, 1, seed, 77}, {seed + 1, seed, seed, 77}});
    ru.npgids = 1;
    ru.pgid = mallocCopy(std::vector<int>{seed});
    ru.ncontainers = 2;
    ru.containers = static_cast<containerInfo *>(std::calloc(2, sizeof(containerInfo)));
    ru.containers[0].id = strdup(("c" + std::to_string(seed)).c_str());
    // The second container has no id, which checks that a null string is copied as null.
    ru.containers[1].id = nullptr;
    ru.nHosts = hosts;
    // Zeroed memory leaves the hosts after the first with no GPU count and a null GPU array.
    ru.pidHostExt = static_cast<pidHostExt *>(std::calloc(static_cast<std::size_t>(hosts), sizeof(pidHostExt)));
    for (int h = 0; h < hosts; ++h) {
        pidHostExt &host = ru.pidHostExt[h];
        // Names follow seed and position: seed 1000 with h = 1 gives "host1001", which the copy
        // test looks for.
        host.hostname = strdup(("host" + std::to_string(seed + h)).c_str());
        pidExt p{};
        p.pid = seed + h;
        p.mem = 100;
        std::strcpy(p.cmd, "sleep");
        host.nPids = 1;
        host.pidExt = mallocCopy(std::vector<pidExt>{p});
        if (h == 0) {
            host.ngpus = 2;
            host.gpuUsage = mallocCopy(std::vector<gpuUsage>{{0, 50, 10}, {1, 60, 20}});
        }
    }
}

// The destination starts out with arrays of its own and one host, the source with two, so the copy
// must drop the old arrays and allocate larger ones.
TEST(CopyResUsage, ReplacesEveryArray)
{
    Usage from;
    Usage to;
    fill(from.ru, 1000, 2);
    fill(to.ru, 5, 1);
    copyResUsage(&to.ru, &from.ru);

    const jRusage &t = to.ru;
    EXPECT_EQ(t.mem, 1000);
    EXPECT_EQ(t.swap, 1001);
    EXPECT_EQ(t.utime, 1002);
    EXPECT_EQ(t.stime, 1003);
    EXPECT_EQ(t.nthreads, 1004);
    EXPECT_EQ(t.io, 1005);
    EXPECT_EQ(t.gmem, 1006);

    ASSERT_EQ(t.npids, 2);
    EXPECT_NE(t.pidInfo, from.ru.pidInfo);
    EXPECT_EQ(t.pidInfo[1].pid, 1001);
    EXPECT_EQ(t.pidInfo[1].ppid, 1000);
    ASSERT_EQ(t.npgids, 1);
    EXPECT_EQ(t.pgid[0], 1000);

    ASSERT_EQ(t.ncontainers, 2);
    EXPECT_STREQ(t.containers[0].id, "c1000");
    EXPECT_NE(t.containers[0].id, from.ru.containers[0].id);
    EXPECT_EQ(t.containers[1].id, nullptr);

    ASSERT_EQ(t.nHosts, 2);
    EXPECT_STREQ(t.pidHostExt[1].hostname, "host1001");
    EXPECT_NE(t.pidHostExt[1].hostname, from.ru.pidHostExt[1].hostname);
    ASSERT_EQ(t.pidHostExt[1].nPids, 1);
    EXPECT_EQ(t.pidHostExt[1].pidExt[0].pid, 1001);
    EXPECT_STREQ(t.pidHostExt[1].pidExt[0].cmd, "sleep");
    // The second host has no GPU data, and the destination must show the same rather than a
    // leftover or the first host's array.
    EXPECT_EQ(t.pidHostExt[1].ngpus, 0);
    EXPECT_EQ(t.pidHostExt[1].gpuUsage, nullptr);
    ASSERT_EQ(t.pidHostExt[0].ngpus, 2);
    EXPECT_EQ(t.pidHostExt[0].gpuUsage[1].gut, 60);
    EXPECT_NE(t.pidHostExt[0].gpuUsage, from.ru.pidHostExt[0].gpuUsage);

    // The source is untouched and both are released independently (ASan
    // reports any shared or leaked array).
    EXPECT_STREQ(from.ru.pidHostExt[0].hostname, "host1000");
}

// The source has one number set and no arrays. The filled destination must take the number and end
// with zero counts and null pointers, not keep its old arrays.
TEST(CopyResUsage, EmptySourceEmptiesDestination)
{
    Usage from;
    Usage to;
    from.ru.mem = 9;
    fill(to.ru, 5, 2);
    copyResUsage(&to.ru, &from.ru);
    EXPECT_EQ(to.ru.mem, 9);
    EXPECT_EQ(to.ru.npids, 0);
    EXPECT_EQ(to.ru.pidInfo, nullptr);
    EXPECT_EQ(to.ru.npgids, 0);
    EXPECT_EQ(to.ru.pgid, nullptr);
    EXPECT_EQ(to.ru.ncontainers, 0);
    EXPECT_EQ(to.ru.containers, nullptr);
    EXPECT_EQ(to.ru.nHosts, 0);
    EXPECT_EQ(to.ru.pidHostExt, nullptr);
}

// A copy onto itself is the risky case: releasing the destination's arrays first would destroy the
// source. Null on either side must leave the record unchanged.
TEST(CopyResUsage, SelfAndNullLeaveRecords)
{
    Usage u;
    fill(u.ru, 3, 1);
    copyResUsage(&u.ru, &u.ru);
    EXPECT_EQ(u.ru.npids, 2);
    EXPECT_STREQ(u.ru.pidHostExt[0].hostname, "host3");
    copyResUsage(nullptr, &u.ru);
    copyResUsage(&u.ru, nullptr);
    EXPECT_EQ(u.ru.mem, 3);
}

TEST(CopyPRusage, CopiesAllButUpdateTime)
{
    pRusage src{};
    // Filling the whole field leaves no terminator, so a copy by plain strcpy would run past it.
    // The destination must hold 63 characters and a terminator.
    std::memset(src.hostname, 'h', sizeof src.hostname);  // not terminated
    src.pid = 11;
    src.tid = 12;
    src.pidExt.pid = 11;
    src.pidExt.swap = 300;
    src.update_time = 1797206400;

    pRusage dest{};
    // A value different from the source's 1797206400, so the check for 5 shows that the
    // destination kept its own time.
    dest.update_time = 5;
    copyPRusage(&dest, &src);
    EXPECT_EQ(std::string(dest.hostname), std::string(63, 'h'));
    EXPECT_EQ(dest.pid, 11);
    EXPECT_EQ(dest.tid, 12);
    EXPECT_EQ(dest.pidExt.swap, 300);
    EXPECT_EQ(dest.update_time, 5);

    copyPRusage(nullptr, &src);
    copyPRusage(&dest, nullptr);
    // The value from the first copy must still be there after both null calls.
    EXPECT_EQ(dest.pid, 11);
}

}  // namespace
