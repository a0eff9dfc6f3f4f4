/* Identity of the caller: login names and user ids, and the cluster
 * administrator tests that decide what a user may see and change. */
#include "core/identity.h"

#include <unistd.h>

#include <cstring>

#include "core/lshooks.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

// Room for a login name in the administrator test.
constexpr int USER_NAME_SIZE = 1024;

int copyLoginName(const struct passwd *pw, char *userName, int size)
{
    if (userName == nullptr || size <= 0)
        return VNERR_BAD_ARGS;
    std::memset(userName, 0, std::size_t(size));
    if (pw == nullptr || pw->pw_name == nullptr)
        return VNERR_BADUSER;
    const std::size_t len = std::strlen(pw->pw_name);
    if (len >= std::size_t(size))
        return VNERR_BAD_ARGS;
    std::memcpy(userName, pw->pw_name, len);
    return 0;
}

int adminTest(const char *user, const char *caller)
{
    if (user == nullptr || user[0] == '\0')
        return 0;
    if (std::strcmp(user, "root") == 0)
        return 1;
    int numClusters = 0;
    const clusterInfo *info = vorn::lsClusterInfo(nullptr, &numClusters, nullptr, 0, 0);
    if (info == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %M.", caller, "vnGetClusterInfo");
        return -1;
    }
    if (numClusters <= 0)
        return 0;
    if (info->nAdmins <= 0)
        return std::strcmp(user, info->managerName) == 0 ? 1 : 0;
    for (int i = 0; i < info->nAdmins; ++i) {
        if (info->admins != nullptr && info->admins[i] != nullptr && std::strcmp(user, info->admins[i]) == 0)
            return 1;
    }
    return 0;
}

}  // namespace

namespace vorn {

struct passwd *(*pwByUid)(uid_t uid) = ::getpwuid;
struct passwd *(*pwByName)(const char *name) = ::getpwnam;

}  // namespace vorn

extern "C" {

int getUser(char *userName, int size)
{
    return getUserByUid(getuid(), userName, size);
}

int getUserByUid(uid_t uid, char *userName, int size)
{
    return copyLoginName(vorn::pwByUid(uid), userName, size);
}

int getUid(const char *userName, uid_t *uid)
{
    if (uid == nullptr)
        return VNERR_BAD_ARGS;
    *uid = 0;
    if (userName == nullptr || userName[0] == '\0')
        return VNERR_BADUSER;
    const struct passwd *pw = vorn::pwByName(userName);
    if (pw == nullptr)
        return VNERR_BADUSER;
    *uid = pw->pw_uid;
    return 0;
}

int amIAdmin(void)
{
    char user[USER_NAME_SIZE];
    // A uid the database does not know leaves the name empty.
    getUser(user, sizeof user);
    return adminTest(user, "amIAdmin");
}

int isUserAdmin(const char *user)
{
    return adminTest(user, "isUserAdmin");
}

}  // extern "C"
