// The administrators cache and the primary administrator, both asked of the
// cluster-information daemon.
#include "core/admins.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "core/lshooks.h"
#include "core/util.h"
#include "vorn/clusterinfo.h"
#include "vorn/log.h"

namespace {

// Empty text means no primary administrator has been found yet. getVNAdmin stores a name here only
// after every check has passed, so a failed call is tried afresh next time.
char primaryAdmin[1024];

void releaseAdmins()
{
    for (int i = 0; i < VNAdmins.numAdmins; ++i)
        std::free(VNAdmins.names[i]);
    std::free(VNAdmins.names);
    // Null and zero let getVNAdmins_ return early after this with a valid empty list, and make a
    // second release harmless.
    VNAdmins.names = nullptr;
    VNAdmins.numAdmins = 0;
}

// True when the user database has the login name; errno tells otherwise.
bool knownUser(const char *name)
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
    // getpwnam_r returns its error rather than setting errno; the copy feeds the %m in
    // getVNAdmin's message. A name that is simply absent leaves 0.
    errno = rc;
    return found != nullptr;
}

}  // namespace

extern "C" {

struct admins VNAdmins = {0, nullptr};

void getVNAdmins_(void)
{
    int count = 0;
    struct clusterInfo *info = vorn::lsClusterInfo(nullptr, &count, nullptr, 0, 0);
    if (info == nullptr || count < 1)
        return;
    // Name pointers taken from VNAdmins before this call dangle from here on.
    releaseAdmins();
    if (info->nAdmins <= 0)
        return;
    auto names = static_cast<char **>(std::calloc(static_cast<std::size_t>(info->nAdmins), sizeof(char *)));
    if (names == nullptr)
        return;
    for (int i = 0; i < info->nAdmins; ++i) {
        names[i] = putstr_(info->admins[i]);
        if (names[i] == nullptr) {
            // Only entries before i hold copies: a failure at i = 2 frees names[0] and names[1].
            for (int j = 0; j < i; ++j)
                std::free(names[j]);
            std::free(names);
            return;
        }
    }
    // Published only when complete, so isVNAdmin_ never hands strcmp a null entry.
    VNAdmins.names = names;
    VNAdmins.numAdmins = info->nAdmins;
}

int isVNAdmin_(const char *name)
{
    if (name == nullptr)
        return 0;
    for (int i = 0; i < VNAdmins.numAdmins; ++i) {
        if (std::strcmp(VNAdmins.names[i], name) == 0)
            return 1;
    }
    return 0;
}

char *getVNAdmin(void)
{
    if (primaryAdmin[0] != '\0')
        return primaryAdmin;
    // Only success counts here; the returned name is not used.
    if (vorn::lsClusterName() == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "getVNAdmin", "vnGetClusterName");
        return nullptr;
    }
    int count = 0;
    struct clusterInfo *info = vorn::lsClusterInfo(nullptr, &count, nullptr, 0, 0);
    if (info == nullptr || count < 1) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "getVNAdmin", "vnGetClusterInfo");
        return nullptr;
    }
    const char *name = info->nAdmins > 0 ? info->admins[0] : info->managerName;
    if (!knownUser(name)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "getVNAdmin", "getpwnam_", name);
        return nullptr;
    }
    mystrncpy(primaryAdmin, name, sizeof primaryAdmin);
    return primaryAdmin;
}

}  // extern "C"
