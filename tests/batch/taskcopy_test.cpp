// Task records and per-task resource records: deep and shallow copies, lists
// built from a table, and their release.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/htab.h"
#include "vorn/batchutil.h"

namespace {

// A heap task record as a decoder leaves it: every string and array owned.
taskInfo *newTask(int seq, const char *reason)
{
    // calloc leaves the list links and every field not set below at zero.
    auto *t = static_cast<taskInfo *>(std::calloc(1, sizeof(taskInfo)));
    // The id is 3 * 2^32 + 77 = 12884901965, so a copy that passes it through a 32-bit integer
    // loses the upper part and fails the comparison.
    t->jobId = (VN_LONG_INT{3} << 32) | 77;
    t->tSeqNo = seq;
    t->pid = 1000 + seq;
    t->tid = 2000 + seq;
    t->tUUID = strdup(("uuid-" + std::to_string(seq)).c_str());
    t->command = strdup("sleep 60");
    t->componentName = strdup("worker");
    t->status = 4;
    t->execHost = strdup("node01");
    t->exitStatus = 0;
    t->exitCode = 9;
    // A null reason lets the tests cover a record with a missing string.
    t->statusReason = reason != nullptr ? strdup(reason) : nullptr;
    // The reset has to come before ru_utime is set. The deep copy test relies on the -1 that
    // ru_stime keeps from it.
    cleanVNRusage(&t->vnRusage);
    t->vnRusage.ru_utime = 1.5;
    t->startTime = 1797206400;
    t->endTime = 1797210000;
    t->lastUpdateTime = 1797209999;
    t->taskRusage.mem = 512;
    t->taskRusage.npids = 1;
    // The process array is an allocation of its own, with npids as its length, so a copy has to
    // duplicate it separately from the record.
    t->taskRusage.pidInfo = static_cast<pidInfo *>(std::malloc(sizeof(pidInfo)));
    t->taskRusage.pidInfo[0] = pidInfo{1000 + seq, 1, 1000 + seq, 77};
    return t;
}

// Copies with flag 1 into a zeroed record and checks three things: the values match, each string
// and array has a new address, and the destination's list links survive.
TEST(CopyTaskInfo, DeepCopyOwnsEverything)
{
    taskInfo *src = newTask(1, nullptr);
    auto *dest = static_cast<taskInfo *>(std::calloc(1, sizeof(taskInfo)));
    taskInfo link{};
    // The source's links are null. Pointing these at a local record shows whether the copy
    // overwrites them, as a plain struct assignment would.
    dest->forw = dest->back = &link;
    copyTaskInfo(dest, src, 1);

    EXPECT_EQ(dest->jobId, src->jobId);
    EXPECT_EQ(dest->tSeqNo, 1);
    EXPECT_EQ(dest->pid, 1001);
    EXPECT_EQ(dest->tid, 2001);
    EXPECT_EQ(dest->status, 4);
    EXPECT_EQ(dest->exitCode, 9);
    EXPECT_EQ(dest->startTime, src->startTime);
    EXPECT_EQ(dest->endTime, src->endTime);
    EXPECT_EQ(dest->lastUpdateTime, src->lastUpdateTime);
    EXPECT_DOUBLE_EQ(dest->vnRusage.ru_utime, 1.5);
    EXPECT_DOUBLE_EQ(dest->vnRusage.ru_stime, -1);
    EXPECT_EQ(dest->forw, &link);  // links are the destination's own

    // Equal text at a different address is what proves a duplicate; equal text alone would also
    // hold for a shared pointer.
    for (auto [copy, orig] : {std::pair{dest->tUUID, src->tUUID}, std::pair{dest->command, src->command},
                              std::pair{dest->componentName, src->componentName},
                              std::pair{dest->execHost, src->execHost}}) {
        EXPECT_STREQ(copy, orig);
        EXPECT_NE(copy, orig);
    }
    EXPECT_EQ(dest->statusReason, nullptr);
    ASSERT_EQ(dest->taskRusage.npids, 1);
    EXPECT_NE(dest->taskRusage.pidInfo, src->taskRusage.pidInfo);
    EXPECT_EQ(dest->taskRusage.pidInfo[0].pid, 1001);
    EXPECT_EQ(dest->taskRusage.mem, 512);

    // Each record is released on its own; ASan reports anything shared.
    freeTaskInfo(src);
    // The source is already gone here, so this release works only if dest kept no pointer into it.
    freeTaskInfo(dest);
}

// With flag 0 the copy borrows the source's strings and process array. Only src is released at the
// end, and dest must not be read after that.
TEST(CopyTaskInfo, ShallowCopySharesAndNullDoesNothing)
{
    taskInfo *src = newTask(2, "killed");
    taskInfo dest{};
    copyTaskInfo(&dest, src, 0);
    EXPECT_EQ(dest.command, src->command);
    EXPECT_EQ(dest.statusReason, src->statusReason);
    EXPECT_EQ(dest.taskRusage.pidInfo, src->taskRusage.pidInfo);
    EXPECT_EQ(dest.tSeqNo, 2);

    // Nothing is compared after the null calls; they pass by returning without a crash.
    copyTaskInfo(nullptr, src, 1);
    copyTaskInfo(&dest, nullptr, 1);
    freeTaskInfo(src);
    freeTaskInfo(nullptr);
}

// Builds a list from a table of five records and one empty entry, then checks that the list holds
// new records in the table's own order, with strings still shared.
TEST(FillTaskInfoList, ShallowCopiesInWalkOrder)
{
    hTab tab{};
    ASSERT_EQ(h_initTab_(&tab, 4), 0);
    for (int seq = 1; seq <= 5; ++seq)
        h_addEnt_(&tab, std::to_string(seq).c_str(), nullptr)->hData = newTask(seq, "done");
    // An entry without data must be skipped: the table has six entries, the list five.
    h_addEnt_(&tab, "no-data", nullptr);

    // The expected order is taken from a walk of the table, since a hash table need not return its
    // entries in the order of insertion.
    std::vector<const taskInfo *> walked;
    sTab walk{};
    for (hEnt *e = h_firstEnt_(&tab, &walk); e != nullptr; e = h_nextEnt_(&walk))
        if (e->hData != nullptr)
            walked.push_back(static_cast<const taskInfo *>(e->hData));

    taskInfo **list = nullptr;
    int n = fillTaskInfoList(&list, &tab);
    ASSERT_EQ(n, 5);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < n; ++i) {
        // The record is a new one, while the command checked below is still the table's pointer.
        EXPECT_NE(list[i], walked[static_cast<std::size_t>(i)]);
        EXPECT_EQ(list[i]->tSeqNo, walked[static_cast<std::size_t>(i)]->tSeqNo);
        EXPECT_EQ(list[i]->command, walked[static_cast<std::size_t>(i)]->command);  // shared
    }

    // The list goes first without its strings; the table's records keep them.
    freeTaskInfoList(&list, &n, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    // The table goes last because its records own the strings that the shallow list borrowed.
    h_freeTab_(&tab, [](void *p) { freeTaskInfo(static_cast<taskInfo *>(p)); });
}

TEST(FillTaskInfoList, NullOrEmptyTable)
{
    // The list starts with a non-null value, its own address, which is never dereferenced. The
    // null check below then proves that the call wrote to it.
    taskInfo **list = reinterpret_cast<taskInfo **>(&list);
    EXPECT_EQ(fillTaskInfoList(&list, nullptr), 0);
    EXPECT_EQ(list, nullptr);

    hTab tab{};
    ASSERT_EQ(h_initTab_(&tab, 4), 0);
    EXPECT_EQ(fillTaskInfoList(&list, &tab), 0);
    EXPECT_EQ(list, nullptr);
    h_freeTab_(&tab, nullptr);
}

// Flag 1 is for a list that owns its records in full. Only the middle record has a status reason,
// so both a null and a set string are released.
TEST(FreeTaskInfoList, DeepReleasesRecordsAndStrings)
{
    int n = 3;
    auto **list = static_cast<taskInfo **>(std::calloc(3, sizeof(taskInfo *)));
    for (int i = 0; i < n; ++i)
        list[i] = newTask(i, i == 1 ? "failed" : nullptr);
    freeTaskInfoList(&list, &n, 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
}

jRessUsage ress(int taskno, const char *host, const char *device, const char *resource, float value)
{
    // Null strings stay null and the others are duplicated, so each record owns what it holds. The
    // index is derived from the task: task 2 gets 20.
    return jRessUsage{taskno, host != nullptr ? strdup(host) : nullptr, device != nullptr ? strdup(device) : nullptr,
                      taskno * 10, resource != nullptr ? strdup(resource) : nullptr, value};
}

// Grows a destination from two records to three, compares each field, then shrinks it to nothing.
TEST(CopyRessUsage, ReplacesDestinationWithOwnedCopies)
{
    int srcNum = 3;
    // The three records cover all strings set, one string missing, and no strings at all.
    auto *src = static_cast<jRessUsage *>(std::calloc(3, sizeof(jRessUsage)));
    src[0] = ress(0, "node01", "gpu0", "gpu", 1.0f);
    src[1] = ress(1, "node02", nullptr, "licence", 2.5f);
    src[2] = ress(2, nullptr, nullptr, nullptr, 0.0f);

    int destNum = 2;
    // The old records own strings too, so replacing them without releasing those would leak.
    auto *dest = static_cast<jRessUsage *>(std::calloc(2, sizeof(jRessUsage)));
    dest[0] = ress(9, "old", "old", "old", 9.0f);
    dest[1] = ress(9, "old", nullptr, "old", 9.0f);

    copyRessUsage(&dest, src, &destNum, srcNum);
    ASSERT_EQ(destNum, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dest[i].taskno, src[i].taskno);
        EXPECT_EQ(dest[i].index, src[i].index);
        EXPECT_FLOAT_EQ(dest[i].value, src[i].value);
        // A null string must stay null rather than become an empty one; the others need equal text
        // at a new address.
        for (auto [copy, orig] : {std::pair{dest[i].host, src[i].host}, std::pair{dest[i].device, src[i].device},
                                  std::pair{dest[i].resource, src[i].resource}}) {
            if (orig == nullptr) {
                EXPECT_EQ(copy, nullptr);
            } else {
                EXPECT_STREQ(copy, orig);
                EXPECT_NE(copy, orig);
            }
        }
    }

    // Copying nothing empties the destination.
    copyRessUsage(&dest, src, &destNum, 0);
    // The source pointer was valid and only the count was 0, so the count alone decides that the
    // destination ends up null.
    EXPECT_EQ(dest, nullptr);
    EXPECT_EQ(destNum, 0);

    freeRessUsage(&src, &srcNum);
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(srcNum, 0);
}

}  // namespace
