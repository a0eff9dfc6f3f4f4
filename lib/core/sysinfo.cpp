// The clock text and the processor count that the daemons' records carry.
#include "core/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "core/cedge.h"

namespace vorn {

int countProcessorWords(const char *path)
{
    std::ifstream in(path);
    if (!in)
        return -1;
    int count = 0;
    std::string word;
    while (in >> word) {
        if (word.compare(0, 9, "processor") == 0)
            count++;
    }
    return count;
}

} // namespace vorn

extern "C" {

const char *vnTime(time_t t)
{
    static char text[32];
    char date[32];
    // The standard date text begins with the weekday; from its fifth
    // character on it reads "Mmm dd hh:mm:ss yyyy".
    if (ctime_r(&t, date) == nullptr) {
        text[0] = '\0';
        return text;
    }
    snprintf(text, sizeof(text), "%.15s ", date + 4);
    return text;
}

int vnGetNumCPUs(void)
try {
    return vorn::countProcessorWords("/proc/cpuinfo");
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

} // extern "C"
