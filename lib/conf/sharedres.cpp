// The built-in resource dictionary: the load indices in load-vector order,
// then the static host resources.
#include "conf/sharedres.h"

namespace vorn::conf {

// vnInitResTable copies the rows in this order, so a row's number is its place in the dictionary:
// r15s is 0, mem is 10, ncpus is 11, and resources from the file start at 26. A new load index
// therefore belongs among the first eleven rows, before ncpus, and moves the places of those after
// it. The last row, with its null name, ends the copying loop and must stay last. Names must be
// unique, because the name index keeps the first of two equal ones, and the rows must fit within
// VN_MAXRESOURCES, which the loop does not test.
const builtIn builtInRes[] = {
    {"r15s", "15-second CPU run queue length", LS_NUMERIC, INCR, 0x27, 15},
    {"r1m", "1-minute CPU run queue length (alias: cpu)", LS_NUMERIC, INCR, 0x27, 15},
    {"r15m", "15-minute CPU run queue length", LS_NUMERIC, INCR, 0x27, 15},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", LS_NUMERIC, INCR, 0x7, 15},
    {"pg", "Paging rate (pages/second)", LS_NUMERIC, INCR, 0x7, 15},
    {"io", "Disk IO rate (Kbytes/second)", LS_NUMERIC, INCR, 0x7, 15},
    {"up", "Host Uptime (minutes)", LS_NUMERIC, INCR, 0x7, 30},
    {"it", "Idle time (minutes) (alias: idle)", LS_NUMERIC, DECR, 0x7, 30},
    {"tmp", "Disk space in /tmp (Mbytes)", LS_NUMERIC, DECR, 0x7, 120},
    {"swp", "Available swap space (Mbytes) (alias: swap)", LS_NUMERIC, DECR, 0x7, 15},
    {"mem", "Available memory (Mbytes)", LS_NUMERIC, DECR, 0x7, 15},
    {"ncpus", "Number of CPUs", LS_NUMERIC, DECR, 0x20005, 0},
    {"ndisks", "Number of local disks", LS_NUMERIC, DECR, 0x10005, 0},
    {"maxmem", "Maximum memory (Mbytes)", LS_NUMERIC, DECR, 0x1005, 0},
    {"maxswp", "Maximum swap space (Mbytes)", LS_NUMERIC, DECR, 0x2005, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", LS_NUMERIC, DECR, 0x4005, 0},
    {"cpuf", "CPU factor", LS_NUMERIC, DECR, 0x85, 0},
    {"type", "Host type", LS_STRING, NA, 0x5, 0},
    {"model", "Host model", LS_STRING, NA, 0x5, 0},
    {"status", "Host status", LS_STRING, NA, 0x5, 0},
    {"rexpri", "Remote execution priority", LS_NUMERIC, NA, 0x5, 0},
    {"server", "QEL server host", LS_BOOLEAN, NA, 0x5, 0},
    {"ngpus", "Number of GPUs", LS_NUMERIC, DECR, 0x8005, 0},
    {"hname", "Host name", LS_STRING, NA, 0x5, 0},
    {"slots", "Available slots (job slots resource)", LS_NUMERIC, DECR, 0x40, 0},
    {"maxslots", "Available Maximum job slots (MXJ resource)", LS_NUMERIC, DECR, 0x100, 0},
    {nullptr, nullptr, LS_BOOLEAN, INCR, 0, 0},
};

}  // namespace vorn::conf
