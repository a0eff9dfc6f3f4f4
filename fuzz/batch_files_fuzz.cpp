// Feeds arbitrary text to the batch parameters, users, hosts, queues and
// limits readers, as one file read in turn by each, with and without checks,
// and twice, so that a second read releases the first. No name resolves and
// the user database knows nobody: nothing leaves the process and the log is
// silent. The sanitizers report what goes wrong; a result whose counts
// disagree with its arrays aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf/support/fuzzconf.h"
#include "vorn/batch_params.h"
#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/hostcache.h"

namespace {

std::string inputPath;
sharedConf *shared;
vnInfo *dictionary;
clusterConf noCluster{};

void setUp()
{
    const std::string dir = vorn::test::fuzzConfDir("batch-files-fuzz");
    // Group members "!" ask a program that is not there.
    setenv("VN_SERVERDIR", dir.c_str(), 1);
    inputPath = dir + "/vn.batch";
    vorn::test::closePlatform();
    shared = vorn::test::fuzzShared(dir);
    dictionary = shared->vnInfo;
}

void checkUsers(const userConf *conf)
{
    if (conf != nullptr && ((conf->numUsers > 0 && conf->users == nullptr) ||
                            (conf->numUgroups > 0 && conf->ugroups == nullptr)))
        std::abort();
}

void checkHosts(const hostConf *conf)
{
    if (conf == nullptr)
        return;
    if ((conf->numHosts > 0 && conf->hosts == nullptr) || (conf->numHgroups > 0 && conf->hgroups == nullptr))
        std::abort();
    for (int i = 0; i < conf->numHosts; ++i)
        if (conf->hosts[i].host == nullptr || (conf->hosts[i].nIdx > 0 && conf->hosts[i].loadSched == nullptr))
            std::abort();
}

void checkQueues(const queueConf *conf)
{
    if (conf == nullptr)
        return;
    if (conf->numQueues > 0 && conf->queues == nullptr)
        std::abort();
    for (int i = 0; i < conf->numQueues; ++i)
        if (conf->queues[i].queue == nullptr || (conf->queues[i].nIdx > 0 && conf->queues[i].loadStop == nullptr))
            std::abort();
}

void checkLimits(const resLimitConf *conf)
{
    if (conf == nullptr)
        return;
    if (conf->nLimit < 0 || conf->nLimit > MAX_RES_LIMITS || (conf->nLimit > 0 && conf->limits == nullptr))
        std::abort();
    for (int i = 0; i < conf->nLimit; ++i) {
        const resLimit &l = conf->limits[i];
        if (l.name == nullptr || l.nConsumer <= 0 || l.consumers == nullptr || l.nRes <= 0 || l.res == nullptr)
            std::abort();
        for (int r = 0; r < l.nRes; ++r)
            if (l.res[r].windows == nullptr || std::memchr(l.res[r].resName, '\0', sizeof l.res[r].resName) == nullptr)
                std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    vorn::test::writeFuzzInput(inputPath, data, size);
    lsConf *conf = vnGetConf(inputPath.c_str());
    if (conf == nullptr)
        return 0;
    for (int i = 0; i < conf->numConds; ++i)
        conf->values[i] = 1;
    for (int options : {0, READ_EXPAND | READ_CHECK}) {
        vnReadParam(conf);
        checkUsers(vnReadUser(conf, options, &noCluster));
        checkHosts(vnReadHost(conf, dictionary, options, &noCluster));
        checkQueues(vnReadQueue(conf, dictionary, options == 0 ? 0 : options | READ_HOSTSPEC, shared));
        checkLimits(vnReadRes(conf, dictionary));
    }
    vnFreeConf(conf);
    return 0;
}
