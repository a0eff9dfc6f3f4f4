// The cluster-information answers of the tests.
#include "core/support/fakecluster.h"

#include <cstdio>

#include "core/lshooks.h"
#include "vorn/clusterinfo.h"
#include "vorn/error.h"

namespace vorn::test {

namespace {

FakeCluster cluster;
// The answer is handed out by pointer to this one object, so the next successful query overwrites
// what an earlier caller still holds.
clusterInfo info;
std::vector<std::string> adminCopies;
std::vector<char *> adminNames;
char clusterName[] = "vorncluster";

char *fakeClusterName()
{
    if (!cluster.answers) {
        vnerrno = VNERR_VNLS_DOWN;
        return nullptr;
    }
    return clusterName;
}

clusterInfo *fakeClusterInfo(char *, int *numclusters, char **, int, int)
{
    // Counted before the checks, so refused queries are included.
    ++cluster.infoQueries;
    if (!cluster.answers || !cluster.infoAnswers) {
        vnerrno = VNERR_VNLS_DOWN;
        return nullptr;
    }
    info = clusterInfo{};
    std::snprintf(info.clusterName, sizeof info.clusterName, "%s", clusterName);
    std::snprintf(info.managerName, sizeof info.managerName, "%s", cluster.manager.c_str());
    // The pointers handed out refer to these copies, so a test may change cluster.admins without
    // disturbing an answer already given. The pointer list is rebuilt each time because the
    // assignment can move the strings.
    adminCopies = cluster.admins;
    adminNames.clear();
    for (std::string &a : adminCopies)
        adminNames.push_back(a.data());
    info.nAdmins = static_cast<int>(adminNames.size());
    info.admins = adminNames.empty() ? nullptr : adminNames.data();
    if (numclusters != nullptr)
        *numclusters = 1;
    return &info;
}

}  // namespace

FakeCluster &installFakeCluster()
{
    // Reset in place: a reference from an earlier install names the same object and sees the
    // defaults again.
    cluster = FakeCluster{};
    vorn::lsClusterName = fakeClusterName;
    vorn::lsClusterInfo = fakeClusterInfo;
    return cluster;
}

}  // namespace vorn::test
