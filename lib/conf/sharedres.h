// The built-in resource dictionary that every cluster starts from.
// Library-internal.
#ifndef VORN_CONF_SHAREDRES_H
#define VORN_CONF_SHAREDRES_H

#include "vorn/clusterinfo.h"

namespace vorn::conf {

// One row of the built-in table.
struct builtIn {
    const char *name;
    const char *des;
    enum valueType valueType;
    enum orderType orderType;
    int flags;
    int interval;
};

// The built-in resources, load indices first in load-vector order; the table
// ends with a row whose name is null.
extern const builtIn builtInRes[];

}  // namespace vorn::conf

#endif
