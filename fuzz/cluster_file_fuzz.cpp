// Feeds arbitrary text to the cluster file reader as the cluster file, read
// against the built-in dictionary, and to the conditional reader with every
// condition set, walking its sections as the batch readers do. Host names
// made of letters and digits resolve, the users alice and bob and the group
// admgrp exist; nothing leaves the process, the system's user database is
// never asked, and the log is silent. Names that failed are forgotten after
// every input, so that one input's failures do not slow the next. The
// sanitizers report what goes wrong; a read that gives a
// result whose counts disagree with its arrays aborts.
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "conf/support/fuzzconf.h"
#include "conf/userdb.h"
#include "core/hostcache.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/linereader.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/confsection.h"
#include "vorn/hostcache.h"

namespace {

std::string inputPath;
vnInfo *dictionary;

hostent *anyPlainName(const char *name)
{
    static hostent ent;
    static char official[128];
    static in_addr addr;
    static char *addrs[2] = {reinterpret_cast<char *>(&addr), nullptr};
    static char *aliases[1] = {nullptr};
    const std::size_t len = std::strlen(name);
    if (len == 0 || len >= sizeof official)
        return nullptr;
    for (const char *p = name; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return nullptr;
    }
    std::memcpy(official, name, len + 1);
    addr.s_addr = htonl(0x0A000000u | static_cast<uint32_t>(len));
    ent = hostent{official, aliases, AF_INET, sizeof addr, addrs};
    return &ent;
}

passwd *twoUsers(const char *name)
{
    static passwd pw;
    static char alice[] = "alice", bob[] = "bob";
    pw = passwd{};
    if (std::strcmp(name, alice) == 0)
        pw = passwd{alice, nullptr, 1001, 100, nullptr, nullptr, nullptr};
    else if (std::strcmp(name, bob) == 0)
        pw = passwd{bob, nullptr, 1002, 100, nullptr, nullptr, nullptr};
    else
        return nullptr;
    return &pw;
}

group *oneGroup(const char *name)
{
    static char alice[] = "alice", bob[] = "bob";
    static char *members[] = {alice, bob, nullptr};
    static group g;
    if (std::strcmp(name, "admgrp") != 0)
        return nullptr;
    g = group{};
    g.gr_mem = members;
    return &g;
}

// Moves on by more than the time a failed name is remembered at every input.
std::time_t now;
std::time_t hostClock()
{
    return now;
}

hostent *noAddress(const void *, socklen_t, int)
{
    return nullptr;
}

void setUp()
{
    const std::string dir = vorn::test::fuzzConfDir("cluster-fuzz");
    inputPath = dir + "/vn.cluster";
    vorn::sysHostByName = anyPlainName;
    vorn::sysHostByAddr = noAddress;
    vorn::hostCacheClock = hostClock;
    vorn::pwByName = twoUsers;
    vorn::conf::grByName = oneGroup;
    dictionary = vorn::test::fuzzShared(dir)->vnInfo;
}

void walkConditional()
{
    lsConf *conf = vnGetConf(inputPath.c_str());
    if (conf == nullptr)
        return;
    for (int i = 0; i < conf->numConds; ++i)
        conf->values[i] = i % 2;
    for (int round = 0; round < 2; ++round) {
        int lineNum = 0;
        while (char *rest = getBeginLine_conf(conf, &lineNum)) {
            const char *word = getNextWord_(&rest);
            const std::string name = word != nullptr ? word : "unknown";
            doSkipSection_conf(conf, &lineNum, inputPath.c_str(), name.c_str());
        }
        rewindConf(conf);
    }
    vnFreeConf(conf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    now += 2 * vorn::HOST_NEGATIVE_SECONDS;
    vorn::test::writeFuzzInput(inputPath, data, size);

    const clusterConf *conf = vnReadCluster(inputPath.c_str(), dictionary);
    if (conf != nullptr) {
        for (int i = 0; i < conf->numHosts; ++i) {
            const hostInfo &h = conf->hosts[i];
            if (h.numIndx != dictionary->numIndx || (h.nRes > 0 && h.resources == nullptr))
                std::abort();
        }
        for (int i = 0; i < conf->numShareRes; ++i) {
            if (conf->shareRes[i].nInstances < 1)
                std::abort();
        }
    }
    walkConditional();
    return 0;
}
