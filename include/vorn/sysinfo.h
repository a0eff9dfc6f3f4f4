/* Small facts about this host and its clock that the daemons' records carry. */
#ifndef VORN_SYSINFO_H
#define VORN_SYSINFO_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The time as month, day and clock ("Dec 16 13:19:19 "), 15 characters and a
 * blank. The result is owned by the library and overwritten by the next call. */
const char *vnTime(time_t t);

/* The number of processors of this host: the "processor" words of
 * /proc/cpuinfo; -1 when the file cannot be opened. */
int vnGetNumCPUs(void);

#ifdef __cplusplus
}
#endif

#endif
