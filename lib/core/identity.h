/* Who the caller is: login names and user ids from the user database, and
 * whether a user administers the cluster. Library-internal. */
#ifndef VORN_CORE_IDENTITY_H
#define VORN_CORE_IDENTITY_H

#include <pwd.h>
#include <sys/types.h>

extern "C" {

/* The login name of the real user id (getUser) or of uid (getUserByUid) into
 * userName of size bytes, which is cleared first. 0; 29 when the user
 * database has no such user; 3 when the name does not fit (or there is no
 * buffer). vnerrno is left alone. */
int getUser(char *userName, int size);
int getUserByUid(uid_t uid, char *userName, int size);

/* The user id of a login name into *uid (cleared first). 0; 29 for a null or
 * empty name or one that the user database lacks; 3 without a place for the
 * id. vnerrno is left alone. */
int getUid(const char *userName, uid_t *uid);

/* 1 when the user (amIAdmin: the real user of the process) is root or
 * administers the cluster: one of its listed administrators or, when none is
 * listed, its manager. 0 for any other user, and always for an empty or null
 * name (a user the database does not know is no one's administrator). -1,
 * logged, when the cluster information cannot be had. */
int amIAdmin(void);
int isUserAdmin(const char *user);

}  // extern "C"

namespace vorn {

/* The user database as these calls read it. Default getpwuid and getpwnam. */
extern struct passwd *(*pwByUid)(uid_t uid);
extern struct passwd *(*pwByName)(const char *name);

}  // namespace vorn

#endif
