// Keeps a fuzz target inside its process: no host name or address resolves,
// the user database knows nobody and the system log hears nothing.
#ifndef VORN_FUZZ_CLOSED_PLATFORM_H
#define VORN_FUZZ_CLOSED_PLATFORM_H

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>

#include "core/hostcache.h"
#include "core/identity.h"
#include "core/log.h"

namespace vorn::fuzz {

inline hostent *noHost(const char *) { return nullptr; }
inline hostent *noAddress(const void *, socklen_t, int) { return nullptr; }
inline passwd *noUser(const char *) { return nullptr; }

inline void quietOpen(const char *, int, int) {}
inline void quietLog(int, const char *, ...) {}
inline void quietClose() {}
inline int quietMask(int mask) { return mask; }

inline void closePlatform()
{
    vorn::sysLogSink = {quietOpen, quietLog, quietClose, quietMask};
    vorn::sysHostByName = noHost;
    vorn::sysHostByAddr = noAddress;
    vorn::pwByName = noUser;
}

}  // namespace vorn::fuzz

#endif
