// Copies of job usage records: a job's whole usage with its processes,
// process groups, containers and per-host details, and one process's usage.
#include "vorn/batchutil.h"

#include <cstdlib>
#include <cstring>

#include "vorn/log.h"

namespace {

// A malloc'ed copy of n plain records; null for none or when memory runs out.
template <class T>
T *dupArray(const T *src, int n)
{
    if (src == nullptr || n <= 0)
        return nullptr;
    auto *copy = static_cast<T *>(std::malloc(sizeof(T) * static_cast<std::size_t>(n)));
    if (copy != nullptr)
        std::memcpy(copy, src, sizeof(T) * static_cast<std::size_t>(n));
    return copy;
}

bool tracing()
{
    return (logclass & LC_TRACE) != 0;
}

void freeContainerList(jRusage *ru)
{
    for (int i = 0; ru->containers != nullptr && i < ru->ncontainers; ++i)
        std::free(ru->containers[i].id);
    std::free(ru->containers);
    ru->containers = nullptr;
    ru->ncontainers = 0;
}

void freeHostList(jRusage *ru)
{
    for (int i = 0; ru->pidHostExt != nullptr && i < ru->nHosts; ++i) {
        pidHostExt &h = ru->pidHostExt[i];
        std::free(h.hostname);
        std::free(h.pidExt);
        std::free(h.gpuUsage);
    }
    std::free(ru->pidHostExt);
    ru->pidHostExt = nullptr;
    ru->nHosts = 0;
}

// A copy of one host's details into a zeroed record; false when memory ran
// out, with what was copied left for the caller to free.
bool copyHost(pidHostExt &to, const pidHostExt &from)
{
    if (from.hostname != nullptr && (to.hostname = strdup(from.hostname)) == nullptr)
        return false;
    if (from.pidExt != nullptr && from.nPids > 0) {
        if ((to.pidExt = dupArray(from.pidExt, from.nPids)) == nullptr)
            return false;
        to.nPids = from.nPids;
    }
    if (from.gpuUsage != nullptr && from.ngpus > 0) {
        if ((to.gpuUsage = dupArray(from.gpuUsage, from.ngpus)) == nullptr)
            return false;
        to.ngpus = from.ngpus;
    }
    return true;
}

}  // namespace

extern "C" void copyResUsage(struct jRusage *to, const struct jRusage *from)
{
    if (to == nullptr || from == nullptr || to == from)
        return;
    to->mem = from->mem;
    to->swap = from->swap;
    to->utime = from->utime;
    to->stime = from->stime;
    to->nthreads = from->nthreads;
    to->io = from->io;
    to->gmem = from->gmem;

    if (from->npids > 0 && from->pidInfo != nullptr) {
        // Without room for the copy, to keeps its own processes.
        if (pidInfo *pids = dupArray(from->pidInfo, from->npids); pids != nullptr) {
            std::free(to->pidInfo);
            to->pidInfo = pids;
            to->npids = from->npids;
            for (int i = 0; tracing() && i < to->npids; ++i)
                vnSysLog(LOG_DEBUG3, "%s: pid %d ppid %d pgid %d jobid %d", "copyResUsage", pids[i].pid,
                         pids[i].ppid, pids[i].pgid, pids[i].jobid);
        }
    } else {
        std::free(to->pidInfo);
        to->pidInfo = nullptr;
        to->npids = 0;
    }

    for (int i = 0; tracing() && from->pgid != nullptr && i < from->npgids; ++i)
        vnSysLog(LOG_INFO, "%s: pigds %d", "copyResUsage", from->pgid[i]);
    if (from->npgids > 0 && from->pgid != nullptr) {
        int *pgids = dupArray(from->pgid, from->npgids);
        if (pgids == nullptr)
            return;
        std::free(to->pgid);
        to->pgid = pgids;
        to->npgids = from->npgids;
    } else {
        std::free(to->pgid);
        to->pgid = nullptr;
        to->npgids = 0;
    }

    freeContainerList(to);
    if (from->ncontainers > 0 && from->containers != nullptr) {
        to->containers = static_cast<containerInfo *>(
            std::calloc(static_cast<std::size_t>(from->ncontainers), sizeof(containerInfo)));
        for (int i = 0; to->containers != nullptr && i < from->ncontainers; ++i) {
            const char *id = from->containers[i].id;
            if (id != nullptr && (to->containers[i].id = strdup(id)) == nullptr)
                break;
            to->ncontainers = i + 1;
            if (tracing())
                vnSysLog(LOG_DEBUG3, "%s: %s", "copyResUsage", id != nullptr ? id : "");
        }
    }

    freeHostList(to);
    if (from->nHosts > 0 && from->pidHostExt != nullptr) {
        to->pidHostExt = static_cast<pidHostExt *>(
            std::calloc(static_cast<std::size_t>(from->nHosts), sizeof(pidHostExt)));
        for (int i = 0; to->pidHostExt != nullptr && i < from->nHosts; ++i) {
            // A host whose copy failed part-way still counts, so that its
            // parts are freed with the rest.
            to->nHosts = i + 1;
            if (!copyHost(to->pidHostExt[i], from->pidHostExt[i]))
                break;
        }
    }
}

extern "C" void copyPRusage(struct pRusage *dest, const struct pRusage *src)
{
    if (dest == nullptr || src == nullptr || dest == src)
        return;
    // The source name need not be terminated within its 64 bytes.
    const std::size_t len = strnlen(src->hostname, sizeof dest->hostname - 1);
    std::memcpy(dest->hostname, src->hostname, len);
    dest->hostname[len] = '\0';
    dest->pid = src->pid;
    dest->tid = src->tid;
    dest->pidExt = src->pidExt;
}
