// The group database as the cluster file reader reads it, so that tests can
// answer with groups of their own. Library-internal.
#ifndef VORN_CONF_USERDB_H
#define VORN_CONF_USERDB_H

#include <grp.h>

namespace vorn::conf {

// Default getgrnam.
extern struct group *(*grByName)(const char *name);

}  // namespace vorn::conf

#endif
