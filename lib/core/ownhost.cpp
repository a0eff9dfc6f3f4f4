// Stand-in for the own host name until the host name cache provides
// vnGetHostName: the system host name without its domain part, kept once found.
#include "core/ownhost.h"

#include <cstring>

#include <unistd.h>

extern "C" char *vnGetHostName(void)
{
    static char name[128];
    if (name[0] != '\0')
        return name;
    char host[128] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return nullptr;
    host[std::strcspn(host, ".")] = '\0';
    std::memcpy(name, host, sizeof name);
    return name[0] != '\0' ? name : nullptr;
}
