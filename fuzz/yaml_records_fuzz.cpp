// Feeds arbitrary text as vn.yaml to the loader and turns what loads into
// batch parameters, users, hosts and queues, twice over the same records, then
// empties the store with text reads and converts once more. No name resolves
// and the user database knows nobody: nothing leaves the process and the log
// is silent. The sanitizers report what goes wrong; a result whose counts
// disagree with its arrays aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conf/support/fuzzconf.h"
#include "conf/support/yamlcaller.h"
#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/hostcache.h"
#include "vorn/yamlconf.h"

namespace {

std::string dirPath;
lsConf *emptyFile;
vnInfo *dictionary;
clusterConf noCluster{};

void setUp()
{
    dirPath = vorn::test::fuzzConfDir("yaml-records-fuzz");
    vorn::test::writeFuzzInput(dirPath + "/empty", nullptr, 0);
    vorn::test::closePlatform();
    emptyFile = vnGetConf((dirPath + "/empty").c_str());
    if (emptyFile == nullptr)
        std::abort();
    dictionary = vorn::test::fuzzShared(dirPath)->vnInfo;
}

// Text reads of an empty file empty the users, hosts and queues, with what
// the conversions left in the store's tables.
void emptyStore()
{
    vnReadUser(emptyFile, 0, nullptr);
    vnReadHost(emptyFile, dictionary, 0, nullptr);
    vnReadQueue(emptyFile, dictionary, 0, nullptr);
}

void check(const vorn::test::Converted &out)
{
    if (out.params == nullptr || out.params->param == nullptr || out.users == nullptr || out.hosts == nullptr ||
        out.queues == nullptr)
        std::abort();
    if (out.queues->numQueues > 0 && (out.queues->queues == nullptr || out.queues->thresholdConf == nullptr))
        std::abort();
    if ((out.users->numUsers > 0 && out.users->users == nullptr) ||
        (out.hosts->numHosts > 0 && out.hosts->hosts == nullptr) ||
        (out.hosts->numHgroups > 0 && out.hosts->hgroups == nullptr))
        std::abort();
    for (int i = 0; i < out.hosts->numHgroups; ++i)
        if (out.hosts->hgroups[i].memberList == nullptr)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    vorn::test::writeFuzzInput(dirPath + "/vn.yaml", data, size);
    vornConf *conf = vn_conf(dirPath.c_str(), 0, nullptr);
    if (conf == nullptr)
        return 0;
    // The store keeps the records handed to it: the same two serve every run,
    // emptied by the text reads at its end.
    static userConf users{};
    static hostConf hosts{};
    const vorn::test::Converted first = vorn::test::convertYaml(conf, &noCluster, dictionary, &users, &hosts);
    check(first);
    check({processParamConf(conf), processUserConf(conf, first.users),
           processHostConf(conf, first.hosts, &noCluster), processQueueConf(conf, dictionary)});
    emptyStore();
    vnReadParam(emptyFile);
    check(vorn::test::convertYaml(conf, &noCluster, dictionary, &users, &hosts));
    emptyStore();
    return 0;
}
