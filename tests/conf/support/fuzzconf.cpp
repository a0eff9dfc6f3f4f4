// The scratch configuration folder of the configuration readers' fuzz targets.
#include "conf/support/fuzzconf.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hostcache.h"
#include "core/identity.h"
#include "core/log.h"
#include "vorn/clusterconf.h"
#include "vorn/hostcache.h"

namespace vorn::test {

namespace {

// Gives a fuzz target its own surroundings: a scratch folder under /tmp, a silent system log and
// name lookups that find nothing. fuzzConfDir comes first, because fuzzShared needs the folder it
// returns; closePlatform separately swaps the lookup hooks for stubs. Folders are collected in one
// list and removed at normal process exit.
void quietOpen(const char *, int, int) {}
void quietLog(int, const char *, ...) {}
void quietClose() {}
int quietMask(int mask)
{
    return mask;
}

// The folders made for this run, removed when it ends.
std::vector<std::string> &madeDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

void removeMadeDirs()
{
    for (const std::string &dir : madeDirs()) {
        // The error_code overload reports failure instead of throwing; an exception leaving an
        // exit handler would end in std::terminate.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

hostent *noHost(const char *) { return nullptr; }
hostent *noAddress(const void *, socklen_t, int) { return nullptr; }
passwd *noUser(const char *) { return nullptr; }

}  // namespace

void writeFuzzInput(const std::string &path, const uint8_t *data, size_t size)
{
    std::FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr)
        std::abort();
    // With size 0 the data pointer may be null, as in the calls from fuzzConfDir; opening with "w"
    // has already emptied the file.
    if (size > 0)
        std::fwrite(data, 1, size, fp);
    std::fclose(fp);
}

std::string fuzzConfDir(const char *prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path from here on.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    // The list is made before the handler is registered, so it outlives it.
    if (madeDirs().empty())
        std::atexit(removeMadeDirs);
    madeDirs().push_back(pattern);
    for (const char *name : {"/vn.conf", "/hosts"})
        writeFuzzInput(pattern + name, nullptr, 0);
    setenv("VN_ENVDIR", pattern.c_str(), 1);
    vorn::sysLogSink = {quietOpen, quietLog, quietClose, quietMask};
    vnDnsSetMaster(1);
    return pattern;
}

sharedConf *fuzzShared(const std::string &dir)
{
    sharedConf *shared = vnReadShared((dir + "/absent").c_str());
    if (shared == nullptr)
        std::abort();
    return shared;
}

void closePlatform()
{
    vorn::sysHostByName = noHost;
    vorn::sysHostByAddr = noAddress;
    vorn::pwByName = noUser;
}

}  // namespace vorn::test
