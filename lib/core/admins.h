// The cluster's administrators as the library keeps them: the cached list of
// administrator names and the primary administrator, both taken from the
// cluster information.
#ifndef VORN_CORE_ADMINS_H
#define VORN_CORE_ADMINS_H

extern "C" {

// The cached administrators: numAdmins owned names.
struct admins {
    int numAdmins;
    char **names;
};

// Empty until getVNAdmins_ fills it; lives for the process.
extern struct admins VNAdmins;

// Replaces VNAdmins by copies of the administrator names of the cluster
// information. When the cluster information cannot be had the cache stays as
// it was; when memory runs out it ends up empty.
void getVNAdmins_(void);

// 1 when name is one of the cached administrators (exact case), else 0. Does
// not fill the cache.
int isVNAdmin_(const char *name);

// The login name of the primary administrator: the cluster's first listed
// administrator, or its manager when none is listed, provided the user
// database knows the name. Found once, then kept; null (logged) when the
// cluster name or information cannot be had or the name is unknown. The text
// is owned by the library.
char *getVNAdmin(void);

}  // extern "C"

#endif
