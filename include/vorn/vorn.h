/* Public interface of the client library core: every header a caller of the
 * base library needs. Each concern keeps its own header; this one gathers them. */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/params.h"
#include "vorn/yamlconf.h"
#include "vorn/wire.h"
#include "vorn/rusage.h"
#include "vorn/clusterinfo.h"
#include "vorn/sysinfo.h"
#include "vorn/windows.h"
#include "vorn/hostcache.h"
#include "vorn/lsapi.h"

#endif
