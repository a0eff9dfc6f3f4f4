/* Public interface of the client library core: every header a caller of the
 * base library needs. Each concern keeps its own header; this one gathers them. */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include "vorn/bounds.h"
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

/* Threads: the library keeps process-wide state (error numbers, parameter
 * tables, caches, channels, result buffers) and guards none of it. One thread
 * at a time may be inside the library, the batch client's calls included; a
 * program that calls it from several threads holds one lock around every call
 * and every read of a result. A result belongs to the library until the next
 * call that returns or releases it: copy what you keep before you call again,
 * and never free it. */

#endif
