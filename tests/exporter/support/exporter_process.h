// Runs the built exporter as a child process on a loopback port and talks
// HTTP to it, for end-to-end tests.
#ifndef QEL_TESTS_EXPORTER_PROCESS_H
#define QEL_TESTS_EXPORTER_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/support/sanitizer.h"

namespace qel::test {

// Whether the exporter runs under a sanitizer: its resident sizes are then
// not its own.
using vorn::test::kSanitized;

struct HttpResponse {
    bool answered = false;  // false: the connection ended without a response
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A TCP connection to port on the loopback address; -1 when refused.
int ConnectLoopback(int port);

// A GET over loopback with "Connection: close"; a chunked body is joined.
// With timeoutMs, a wait of that long for the next byte gives up (the
// response is then not answered). With pauseMs, the client takes no byte
// for that long after its request: an answer larger than the socket buffers
// then waits on it.
HttpResponse HttpGet(int port, const std::string &path, const std::vector<std::string> &headers = {},
                     const std::string &version = "HTTP/1.1", int timeoutMs = 0, int pauseMs = 0);

// The same GET over fd, a connected TCP socket, which it closes.
HttpResponse HttpGetOver(int fd, const std::string &path, const std::vector<std::string> &headers = {},
                         const std::string &version = "HTTP/1.1", int timeoutMs = 0, int pauseMs = 0);

// Appends what fd reads until the peer closes it, then closes fd; false when
// a read failed or timed out first.
bool ReadUntilClosed(int fd, std::string &raw);

// The occurrences of part in text.
size_t TimesSaid(const std::string &text, const std::string &part);

// Checks done until it holds or timeoutMs has passed; whether it held. For
// states that nothing announces (a file, a counter, a process's table entry):
// the wait ends at the event, and its bound is for an event that never comes.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs);

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when missing.
long StatusKb(pid_t pid, const std::string &key);

// vjobs output of n running jobs, some 250 bytes of exposition each with
// the per-job gauges on.
std::string ManyJobs(int n);

// The response that raw begins with: not answered while it is incomplete (no
// whole head, a chunked body without its closing chunk, a body shorter than
// its Content-Length).
HttpResponse ParseResponse(const std::string &raw);

// The text inside a gzip stream; empty when the stream is broken.
std::string Gunzip(const std::string &packed);

// A loopback TCP port nobody listens on right now. Another process may
// take it before it is used: a child exporter listens on port 0 instead.
int FreePort();

// The listening address that lets the exporter pick a free port, which
// ExporterProcess::ListeningPort then finds.
inline constexpr char kAnyLoopbackPort[] = "127.0.0.1:0";

// A temp directory removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    void Write(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);

// One process as /proc/PID/stat shows it.
struct ProcEntry {
    pid_t pid = 0;
    std::string name;   // the command name, as the kernel keeps it
    std::string state;  // "R", "S", "Z", ...
    pid_t parent = 0;
    pid_t group = 0;
};

// Every process /proc lists now; one that ends while it is read is left out.
std::vector<ProcEntry> ListProcesses();

// What an exporter inherits beyond its environment and arguments, set in
// its process just before the exec, so none of it touches the test's own.
struct InheritedState {
    std::vector<int> ignored;        // signals ignored
    std::vector<int> blocked;        // signals blocked
    std::optional<rlim_t> fileSize;  // a file-size limit; standard error's file is that long already
    int stderrFd = -1;               // standard error; -1: a file that Stderr reads
    std::optional<rlim_t> coreSize;  // a core-file size limit
    std::string workDir;             // the working folder, where a core lands; empty: this process's
};

class ExporterProcess {
public:
    // env: variables to set (an empty value unsets) on top of this process's
    // environment; PATH gets the stand-in commands first. With runAs the
    // exporter runs under that user and group id (this process must be
    // root); binary, when given, is run in place of the built exporter.
    // With openFiles, the exporter starts under that open-file limit; it
    // inherits the rest of inherited.
    ExporterProcess(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                    std::optional<uid_t> runAs = std::nullopt, const std::string &binary = "",
                    std::optional<rlimit> openFiles = std::nullopt, const InheritedState &inherited = {});
    ~ExporterProcess();

    // Waits until the process itself listens on a TCP port and returns that
    // port; 0 when the process ended first or the wait ran out. A port only
    // found to accept connections could be another process's. The wait ends
    // at the event; its bound is for a start that never comes, and a loaded
    // machine running sanitized builds can take tens of seconds to start one.
    int ListeningPort(int timeoutMs = 120000);
    // Waits for the process to end; its exit status, or nullopt on time-out.
    std::optional<int> WaitExit(int timeoutMs = 10000);
    // Whether the process, once WaitExit has seen it end, left a core dump.
    bool DumpedCore() const;
    std::string Stderr() const;
    pid_t pid() const { return pid_; }
    // The environment the process was started with, "name=value" each.
    const std::vector<std::string> &Environment() const { return environment_; }

private:
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    TempDir logDir_;
};

// The cluster's daemons as stand-in programs of sim/: the cluster-information
// daemon (vnls) and the scheduler (vnsched), each from a scenario file, on
// loopback ports of their own; ended when the object goes away.
class ClusterStandIns {
public:
    ClusterStandIns(const std::string &vnlsScenario, const std::string &vnschedScenario,
                    const std::vector<std::string> &vnlsExtra = {});
    ~ClusterStandIns();
    ClusterStandIns(const ClusterStandIns &) = delete;
    ClusterStandIns &operator=(const ClusterStandIns &) = delete;
    bool ready() const { return ready_; }
    // What the exporter needs to find them: ports, time-outs and a bounded
    // number of tries, and a "hosts" file in envDir that maps this host's
    // short name to the address the stand-in answers on. The time-outs are
    // far longer than any answer takes, so that a loaded machine does not
    // cost a scrape; a test of a time-out sets its own.
    std::map<std::string, std::string> Environment(const TempDir &envDir) const;
    // Every request the scheduler read so far, a line each:
    // "<opCode> <length> <body in hex>".
    std::string SchedRequests() const;

private:
    TempDir dir_;
    pid_t vnls_ = -1, vnsched_ = -1;
    int lsPort_ = 0, schedPort_ = 0;
    bool ready_ = false;
};

// Directory of the built stand-in commands and of the built exporter.
std::string SimBinDir();
std::string ExporterBinary();

}  // namespace qel::test

#endif
