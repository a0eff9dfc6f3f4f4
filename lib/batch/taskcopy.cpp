// Copies and releases of a job's task records and of its per-task resource
// records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/htab.h"
#include "core/cedge.h"
#include "vorn/batch_error.h"
#include "vorn/batchutil.h"

namespace {

// An owned copy of a string that may be null; false when memory ran out.
bool dupOrNull(char **to, const char *from)
{
    *to = nullptr;
    if (from == nullptr)
        return true;
    *to = strdup(from);
    return *to != nullptr;
}

// Frees the strings but leaves the pointers in place, so the record must be dropped or freed right
// after, as freeRessUsage does with the whole array.
void freeRessStrings(jRessUsage &r)
{
    std::free(r.host);
    std::free(r.device);
    std::free(r.resource);
}

}  // namespace

// With deep 0 both records share the same strings and usage arrays, so just one of them may be
// released with freeTaskInfo. A deep copy overwrites dest's string pointers without freeing them.
extern "C" void copyTaskInfo(struct taskInfo *dest, const struct taskInfo *src, int deep)
{
    if (dest == nullptr || src == nullptr || dest == src)
        return;
    if (!deep) {
        *dest = *src;
        return;
    }
    dest->jobId = src->jobId;
    dest->tSeqNo = src->tSeqNo;
    dest->pid = src->pid;
    dest->tid = src->tid;
    dest->status = src->status;
    dest->exitStatus = src->exitStatus;
    dest->exitCode = src->exitCode;
    dest->startTime = src->startTime;
    dest->endTime = src->endTime;
    dest->lastUpdateTime = src->lastUpdateTime;
    // A string that cannot be copied stays null in the copy.
    dupOrNull(&dest->tUUID, src->tUUID);
    dupOrNull(&dest->command, src->command);
    dupOrNull(&dest->componentName, src->componentName);
    dupOrNull(&dest->execHost, src->execHost);
    dupOrNull(&dest->statusReason, src->statusReason);
    dest->vnRusage = src->vnRusage;
    // copyResUsage frees the arrays that the target already holds, so dest->taskRusage must be
    // zeroed or hold valid pointers before a deep copy.
    copyResUsage(&dest->taskRusage, &src->taskRusage);
}

// Returns the number of records, 0 for a null or empty table and -1 when memory runs out. The
// records are shallow: their strings still belong to the table's tasks, so the list must be freed
// with deep 0 and its strings not used after the table's tasks are gone.
extern "C" int fillTaskInfoList(struct taskInfo ***taskInfos, struct hTab *taskInfoTab)
try {
    *taskInfos = nullptr;
    if (taskInfoTab == nullptr || h_TabEmpty_(taskInfoTab))
        return 0;

    // The tasks are gathered first because entries without data are passed over, and the array is
    // sized by what remains.
    std::vector<const taskInfo *> tasks;
    sTab walk{};
    for (hEnt *ent = h_firstEnt_(taskInfoTab, &walk); ent != nullptr; ent = h_nextEnt_(&walk)) {
        if (ent->hData != nullptr)
            tasks.push_back(static_cast<const taskInfo *>(ent->hData));
    }
    if (tasks.empty())
        return 0;

    auto **list = static_cast<taskInfo **>(std::calloc(tasks.size(), sizeof(taskInfo *)));
    if (list == nullptr)
        return -1;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        list[i] = static_cast<taskInfo *>(std::malloc(sizeof(taskInfo)));
        if (list[i] == nullptr) {
            // The records before index i are the ones made, so a failure at i = 3 frees records 0
            // to 2 and then the array.
            int made = static_cast<int>(i);
            freeTaskInfoList(&list, &made, 0);
            return -1;
        }
        *list[i] = *tasks[i];
    }
    *taskInfos = list;
    return static_cast<int>(tasks.size());
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

extern "C" void freeTaskInfo(struct taskInfo *ptr)
{
    if (ptr == nullptr)
        return;
    std::free(ptr->tUUID);
    std::free(ptr->command);
    std::free(ptr->componentName);
    std::free(ptr->execHost);
    std::free(ptr->statusReason);
    freeJUsage(&ptr->taskRusage);
    std::free(ptr);
}

// Pass deep nonzero just for records that own their strings and usage; a list from
// fillTaskInfoList takes 0. The pointer and the count are reset, so a second call does nothing
// harmful.
extern "C" void freeTaskInfoList(struct taskInfo ***taskInfos, int *numTaskInfo, int deep)
{
    if (taskInfos == nullptr || numTaskInfo == nullptr)
        return;
    for (int i = 0; *taskInfos != nullptr && i < *numTaskInfo; ++i) {
        if (deep)
            freeTaskInfo((*taskInfos)[i]);
        else
            std::free((*taskInfos)[i]);
    }
    std::free(*taskInfos);
    *taskInfos = nullptr;
    *numTaskInfo = 0;
}

// The old array is released before src is read, so src must not point into *dest. When *destNum is
// 0 the old pointer is overwritten unread. Out of memory leaves a null array and a count of 0, the
// same result as an empty source.
extern "C" void copyRessUsage(struct jRessUsage **dest, const struct jRessUsage *src, int *destNum, int srcNum)
{
    if (dest == nullptr || destNum == nullptr)
        return;
    if (*destNum > 0)
        freeRessUsage(dest, destNum);
    *dest = nullptr;
    *destNum = 0;
    if (src == nullptr || srcNum <= 0)
        return;

    auto *copy = static_cast<jRessUsage *>(std::calloc(static_cast<std::size_t>(srcNum), sizeof(jRessUsage)));
    if (copy == nullptr)
        return;
    for (int i = 0; i < srcNum; ++i) {
        // The strings stay null (calloc) until they are the copy's own, so a
        // failure part-way frees only what was duplicated.
        jRessUsage &r = copy[i];
        r.taskno = src[i].taskno;
        r.index = src[i].index;
        r.value = src[i].value;
        if (!dupOrNull(&r.host, src[i].host) || !dupOrNull(&r.device, src[i].device)
            || !dupOrNull(&r.resource, src[i].resource)) {
            // The record being filled counts as made, since some of its strings may already be
            // duplicated; its remaining ones are null, which free accepts.
            int made = i + 1;
            freeRessUsage(&copy, &made);
            return;
        }
    }
    *dest = copy;
    *destNum = srcNum;
}

extern "C" void freeRessUsage(struct jRessUsage **dest, int *destNum)
{
    if (dest == nullptr || destNum == nullptr)
        return;
    for (int i = 0; *dest != nullptr && i < *destNum; ++i)
        freeRessStrings((*dest)[i]);
    std::free(*dest);
    *dest = nullptr;
    *destNum = 0;
}
