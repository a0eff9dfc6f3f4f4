// The process-information daemon's two files as plain records: one process
// per line of the process file, one block per container of the container
// file. Pure parsing, so that the client, the tests and the fuzz target read
// the same text the same way. Library-internal.
#ifndef VORN_EXEC_PSFILE_H
#define VORN_EXEC_PSFILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One GPU a process uses.
struct PsGpu {
    int gpuid = 0;
    int gmem = 0;
    int gut = 0;
    int gmut = 0;
    int gmaxmem = 0;
};

// One process line.
struct lsPidInfo {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    int jobid = 0;
    int utime = 0;
    int stime = 0;
    int cutime = 0;
    int cstime = 0;
    int proc_size = 0;
    int resident_size = 0;
    int stack_size = 0;
    int status = 0;
    int nthreads = 0;
    int diskread = 0;
    int diskwrite = 0;
    int ngpus = 0;               // as the line gave it
    std::vector<PsGpu> gpus;     // the first VN_PS_MAXGPUS of them
    std::string command;
};

// One container block.
struct crusage {
    std::string id;
    std::string name;
    int64_t utime = 0;
    int64_t stime = 0;
    int64_t mem = 0;
    int64_t swap = 0;
    std::vector<int> pids;
};

// The longest process line and container line read; a longer one is
// skipped whole.
constexpr std::size_t PS_LINE_MAX = 4095;
constexpr std::size_t PS_CLINE_MAX = 4094;

// The data of a daemon file: up to its first NUL or 0xFF byte.
std::string_view psData(std::string_view text);

// The port on line 1: a number from 1 to 65535 at the start of the text.
// False when the text does not begin with one.
bool psPortOf(std::string_view text, int &port);

// Parses one process line into out. False, with out unspecified, for a line
// that lacks a field, holds a number out of the int range or a negative GPU
// count, or is too long.
bool parsePsLine(std::string_view line, lsPidInfo &out);

// The processes of a process file's text (line 1, the port, skipped; bad
// lines skipped). False when there is no line 1. lineFn, when given, sees
// every line after the first.
bool readPSBuf(std::string_view text, std::vector<lsPidInfo> &procs,
               void (*lineFn)(std::string_view line) = nullptr);

// The containers of a container file's text. False with an empty list when
// the first line cannot be read or holds no colon; badFirst then gets that
// line.
bool readCInfoBuf(std::string_view text, std::vector<crusage> &list, std::string *badFirst = nullptr);

}  // namespace vorn

#endif
