// What a daemon does around the YAML conversions: the user-group and host
// records it builds from the loaded configuration before handing them over,
// and the conversions run in the store's order. Shared by the tests, the
// benchmark and the fuzz target.
#ifndef VORN_TESTS_CONF_SUPPORT_YAMLCALLER_H
#define VORN_TESTS_CONF_SUPPORT_YAMLCALLER_H

#include <cstdlib>
#include <cstring>

#include "vorn/batchconf.h"
#include "vorn/yamlconf.h"

namespace vorn::test {

// A users record holding one group per YAML user group (name and member
// text), in heap storage the library may release: into, an empty record, or
// a new one.
inline userConf *userConfFromYaml(const vornConf *conf, userConf *into = nullptr)
{
    auto *result = into != nullptr ? into : static_cast<userConf *>(std::calloc(1, sizeof(userConf)));
    if (conf->ugroups_count > 0)
        result->ugroups =
            static_cast<groupInfoEnt *>(std::calloc(static_cast<std::size_t>(conf->ugroups_count), sizeof(groupInfoEnt)));
    for (int i = 0; i < conf->ugroups_count; ++i) {
        result->ugroups[i].group = strdup(conf->ugroups[i].name);
        result->ugroups[i].memberList = strdup(conf->ugroups[i].members);
    }
    result->numUgroups = conf->ugroups_count;
    return result;
}

// A hosts record holding one batch host per host of the YAML cluster and one
// host group per YAML host group, its members checked by checkHGroupMembers:
// into, an empty record, or a new one.
inline hostConf *hostConfFromYaml(const vornConf *conf, clusterConf *cluster, hostConf *into = nullptr)
{
    auto *result = into != nullptr ? into : static_cast<hostConf *>(std::calloc(1, sizeof(hostConf)));
    const int nHosts = conf->cluster.hosts_count;
    if (nHosts > 0)
        result->hosts = static_cast<hostInfoEnt *>(std::calloc(static_cast<std::size_t>(nHosts), sizeof(hostInfoEnt)));
    for (int i = 0; i < nHosts; ++i) {
        initHostInfo(&result->hosts[i]);
        result->hosts[i].host = strdup(conf->cluster.hosts[i].name);
    }
    result->numHosts = nHosts;
    if (conf->hgroups_count > 0)
        result->hgroups =
            static_cast<groupInfoEnt *>(std::calloc(static_cast<std::size_t>(conf->hgroups_count), sizeof(groupInfoEnt)));
    for (int i = 0; i < conf->hgroups_count; ++i) {
        groupInfoEnt *g = &result->hgroups[i];
        g->group = strdup(conf->hgroups[i].name);
        g->memberList = strdup(conf->hgroups[i].members);
        checkHGroupMembers(g, result, cluster);
    }
    result->numHgroups = conf->hgroups_count;
    return result;
}

struct Converted {
    paramConf *params;
    userConf *users;
    hostConf *hosts;
    queueConf *queues;
};

// Parameters, users, hosts and queues (their thresholds read with the load
// indices of info), in the store's order; the users and hosts records are
// filled as above.
inline Converted convertYaml(vornConf *conf, clusterConf *cluster, vnInfo *info = nullptr, userConf *users = nullptr,
                             hostConf *hosts = nullptr)
{
    Converted out{};
    out.params = processParamConf(conf);
    out.users = processUserConf(conf, userConfFromYaml(conf, users));
    out.hosts = processHostConf(conf, hostConfFromYaml(conf, cluster, hosts), cluster);
    out.queues = processQueueConf(conf, info);
    return out;
}

}  // namespace vorn::test

#endif
