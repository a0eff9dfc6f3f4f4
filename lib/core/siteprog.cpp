// Running esub, eexec and egroup from VN_SERVERDIR under the right user, with
// their output captured and the submission abort status honoured.
#include "core/siteprog.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/cedge.h"
#include "core/childproc.h"
#include "core/childwait.h"
#include "core/envhelp.h"
#include "core/identity.h"
#include "core/mallocptr.h"
#include "core/sockio.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

using vorn::ChildStart;
using vorn::ChildStep;

// Capture buffers start with this much room and grow by as much again.
constexpr std::size_t ROOM_STEP = 16384;

using OwnedBuffer = vorn::MallocPtr<char>;

bool traceOrAuth()
{
    return (logclass & (LC_TRACE | LC_AUTH)) != 0;
}

// VN_SERVERDIR/name; empty when VN_SERVERDIR is unset, so that the program is
// not found.
std::string serverProgram(const char *name)
{
    const char *dir = genParams_[VN_SERVERDIR].paramValue;
    return dir != nullptr ? std::string(dir) + "/" + name : std::string();
}

// path/name when path is not empty, else name alone for the search path.
std::string programIn(const char *path, const char *name)
{
    return path != nullptr && path[0] != '\0' ? std::string(path) + "/" + name : std::string(name);
}

bool programExists(const std::string &program)
{
    struct stat st;
    return stat(vorn::resolveProgram(program).c_str(), &st) == 0;
}

// The exit status that aborts a captured run, when VN_SUB_ABORT_VALUE holds
// an integer. Any other text would read as 0 and abort every successful run,
// so it counts as unset; that is reported once per process.
bool subAbortValue(int &value)
{
    static bool reported = false;
    const char *name = chEnvPre("VN_SUB_ABORT_VALUE");
    const char *text = std::getenv(name);
    if (text == nullptr)
        return false;
    const char *end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc() && ptr == end && ptr != text)
        return true;
    if (!reported) {
        reported = true;
        vnSysLog(LOG_ERR, "%s: %s value <%s> is not an integer; ignored", "getEData", name, text);
    }
    return false;
}

// Logs why a child could not run its program: the failing call with the id,
// the descriptor or the program it concerned.
void logChildFailure(int level, const char *caller, const ChildStart &start,
                     const std::string &program, const vorn::ChildUser &user)
{
    errno = start.error;
    const char *call = vorn::childStepCall(start.failed);
    switch (start.failed) {
    case ChildStep::Groups:
    case ChildStep::Gid:
        vnSysLog(level, "%s: %s(%d) failed, %m.", caller, call, static_cast<int>(user.gid));
        break;
    case ChildStep::Uid:
        vnSysLog(level, "%s: %s(%d) failed, %m.", caller, call, static_cast<int>(user.uid));
        break;
    case ChildStep::Exec:
        vnSysLog(level, "%s: %s(%s) failed, %m.", caller, call, program.c_str());
        break;
    default:
        vnSysLog(level, "%s: %s() failed, %m.", caller, call);
        break;
    }
}

// What reading a child's output gave: the bytes in an owned buffer with a NUL
// after them, or nothing (out of memory, or the child outlived its deadline).
struct Output {
    OwnedBuffer data;
    std::size_t used = 0;
    bool late = false;
};

// Reads fd to its end, or until the deadline, into an owned buffer that
// grows by ROOM_STEP. Memory that runs out is logged with vnerrno 23; a read
// error is logged and ends the output as if it had ended.
Output readOutput(int fd, const char *program, vorn::Deadline deadline)
{
    Output out;
    std::size_t room = ROOM_STEP;
    out.data.reset(static_cast<char *>(std::malloc(room)));
    if (!out.data) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: malloc failed: %m", "getEData");
        vnerrno = VNERR_MALLOC;
        return out;
    }
    auto append = [&](std::string_view piece) {
        // One byte is always kept for the NUL.
        if (out.used + piece.size() + 1 > room) {
            const std::size_t need = out.used + piece.size() + 1;
            const std::size_t grown = (need + ROOM_STEP - 1) / ROOM_STEP * ROOM_STEP;
            char *bigger = static_cast<char *>(std::realloc(out.data.get(), grown));
            if (bigger == nullptr) {
                if (traceOrAuth())
                    vnSysLog(LOG_DEBUG, "%s: realloc failed: %m", "getEData");
                vnerrno = VNERR_MALLOC;
                out.data.reset();
                return false;
            }
            out.data.release();
            out.data.reset(bigger);
            room = grown;
        }
        std::memcpy(out.data.get() + out.used, piece.data(), piece.size());
        out.used += piece.size();
        return true;
    };
    int err = 0;
    switch (vorn::drainUntil(fd, deadline, append, err)) {
    case vorn::DrainEnd::Late:
        out.late = true;
        out.data.reset();
        return out;
    case vorn::DrainEnd::Failed:
        errno = err;
        vnSysLog(LOG_ERR, "%s: <%s> read(%d): %m", "getEData", program, static_cast<int>(room));
        break;
    case vorn::DrainEnd::Eof:
    case vorn::DrainEnd::Stopped:
        break;
    }
    if (out.data)
        out.data.get()[out.used] = '\0';
    return out;
}

// A child still at work when its deadline passed: its whole group goes, and
// the run fails as one whose program could not be run.
int abandonLateChild(pid_t pid, const char *program)
{
    vnSysLog(LOG_ERR, "%s: <%s> still running after its time-out; its process group was killed", "getEData",
             program);
    int status;
    vorn::endGroup(pid, status);
    vnerrno = vorn::childStepVnerrno(ChildStep::Exec);
    return -1;
}

std::vector<std::string> argList(char **argv)
{
    std::vector<std::string> args;
    for (char **p = argv; *p != nullptr; ++p)
        args.emplace_back(*p);
    return args;
}

}  // namespace

extern "C" {

int getEData(struct lenData *ed, char **argv, const char *userName)
try {
    ed->len = 0;
    ed->data = nullptr;
    vorn::ChildUser user;
    if (!vorn::lookupChildUser(userName, user)) {
        vnerrno = VNERR_BADUSER;
        vnSysLog(LOG_DEBUG, "%s: %s(%s) failed, %M.", "getEData", "getUid",
                 userName != nullptr ? userName : "");
        return -1;
    }
    vorn::Fd outRead, outWrite;
    if (!vorn::makePipe(outRead, outWrite)) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: pipe failed: %m", "getEData");
        vnerrno = VNERR_PIPE;
        return -1;
    }
    vorn::ChildSpec spec;
    spec.program = argv[0];
    spec.argv = argList(argv);
    spec.user = &user;
    spec.stdoutFd = outWrite.get();
    // A group of its own, so that a time-out ends whatever it started too.
    spec.newProcessGroup = true;
    ChildStart start = vorn::startChild(spec);
    outWrite.reset();
    if (start.pid < 0 && start.failed == ChildStep::None) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: fork failed aborting child", "getEData");
        vnerrno = VNERR_FORK;
        return -1;
    }
    if (start.pid < 0) {
        if (start.failed == ChildStep::Exec) {
            errno = start.error;
            vnSysLog(LOG_DEBUG, "%s: execvp(%s) failed: %m", "getEData", argv[0]);
        } else {
            logChildFailure(LOG_ERR, "getEData", start, spec.program, user);
        }
        vnerrno = vorn::childStepVnerrno(start.failed);
        errno = start.error;
        return -1;
    }

    // The program, and whatever it leaves behind holding its output, must be
    // done within the bound.
    const vorn::Deadline deadline = vorn::childDeadline(0);
    Output out = readOutput(outRead.get(), argv[0], deadline);
    outRead.reset();
    if (out.late)
        return abandonLateChild(start.pid, argv[0]);
    if (!out.data) {
        int status;
        vorn::endGroup(start.pid, status);
        return -1;
    }
    if (!vorn::awaitExit(start.pid, deadline))
        return abandonLateChild(start.pid, argv[0]);
    int status = 0;
    vorn::waitChild(start.pid, &status);
    int abortValue;
    if (subAbortValue(abortValue)
        && ((WIFEXITED(status) && WEXITSTATUS(status) == abortValue) || WIFSIGNALED(status)))
        return -1;
    if (out.used > 0) {
        ed->len = static_cast<int>(out.used);
        ed->data = out.data.release();
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int runEClient_(struct lenData *ed, char **argv)
{
    char userName[1024];
    int rc = getUser(userName, sizeof userName);
    if (rc != 0) {
        ed->len = 0;
        ed->data = nullptr;
        vnerrno = rc;
        return -1;
    }
    return getEData(ed, argv, userName);
}

int runEsub_(struct lenData *ed, const char *path)
try {
    ed->len = 0;
    ed->data = nullptr;
    std::string program = path != nullptr ? programIn(path, "esub") : serverProgram("esub");
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "runEsub(): esub=<%s>", program.c_str());
    if (!programExists(program)) {
        if (logclass & LC_TRACE)
            vnSysLog(LOG_DEBUG, "runEsub: stat(%s) failed: %m", program.c_str());
        vnerrno = VNERR_SITE_PROGRAM;
        return -1;
    }
    char dashR[] = "-r";
    char *argv[] = {program.data(), path != nullptr ? dashR : nullptr, nullptr};
    return runEClient_(ed, argv) == -1 ? -2 : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-2);
}

int runEexec_(const char *option, int job, struct lenData *eexec, const char *path)
try {
    const bool renewal = option != nullptr && std::strcmp(option, "-r") == 0;
    std::string program = renewal ? programIn(path, "eexec") : serverProgram("eexec");
    const int dataLen = eexec != nullptr ? eexec->len : 0;
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG,
                 "%s: eexec path, option and data length of job/task <%d> are <%s>, <%s> and <%d>",
                 "runEexec_", job, program.c_str(), option != nullptr ? option : "", dataLen);
    if (!programExists(program)) {
        if (logclass & LC_TRACE)
            vnSysLog(LOG_DEBUG, "%s: Job/task <%d> eexec will not be run, stat(%s) failed: %m",
                     "runEexec_", job, program.c_str());
        vnerrno = VNERR_SITE_PROGRAM;
        return -1;
    }

    // The user is settled here, before fork: the child cannot read the user
    // database safely, and with neither variable set there is no one to be.
    vorn::ChildUser user;
    const char *vnUser = std::getenv(chEnvPre("VNUSER"));
    if (vnUser != nullptr) {
        if (!vorn::lookupChildUser(vnUser, user)) {
            vnerrno = VNERR_BADUSER;
            vnSysLog(LOG_ERR, "%s: %s(%s) failed, %M.", "runEexec_", "getUid", vnUser);
            return -1;
        }
    } else {
        const char *envUser = std::getenv("USER");
        if (envUser == nullptr) {
            vnerrno = VNERR_BADUSER;
            vnSysLog(LOG_ERR, "%s: neither %s nor %s is set", "runEexec_", chEnvPre("VNUSER"), "USER");
            return -1;
        }
        if (!vorn::lookupChildUser(envUser, user)) {
            vnerrno = VNERR_BADUSER;
            vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEexec_", "getpwnam", envUser);
            return -1;
        }
    }

    vorn::Fd inRead, inWrite;
    if (!vorn::makePipe(inRead, inWrite)) {
        vnerrno = VNERR_PIPE;
        return -1;
    }
    vorn::ChildSpec spec;
    spec.program = program;
    spec.argv.push_back(program);
    if (renewal)
        spec.argv.emplace_back("-r");
    spec.user = &user;
    spec.stdinFd = inRead.get();
    spec.newProcessGroup = true;
    ChildStart start = vorn::startChild(spec);
    inRead.reset();
    if (start.pid < 0) {
        if (start.failed == ChildStep::None) {
            errno = start.error;
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "runEexec_", "fork");
            vnerrno = VNERR_FORK;
        } else {
            logChildFailure(LOG_ERR, "runEexec_", start, program, user);
            vnerrno = vorn::childStepVnerrno(start.failed);
        }
        return -1;
    }

    if (dataLen > 0) {
        // An eexec that ends without reading its input must not take the
        // caller with it: the write then fails with EPIPE instead.
        vorn::SigpipeBlock noSigpipe;
        if (b_write_fix(inWrite.get(), eexec->data, dataLen) != dataLen
            && (option == nullptr || std::strcmp(option, "-p") != 0))
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "runEexec_", "b_write_fix", dataLen);
    }
    inWrite.reset();
    int status;
    vorn::waitChild(start.pid, &status);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

char *runEGroup_(const char *type, const char *gname)
try {
    std::string program = serverProgram("egroup");
    char userName[1024];
    const char *managerId = std::getenv("VN_MANAGERID");
    if (getuid() == 0 && managerId != nullptr) {
        const char *end = managerId + std::strlen(managerId);
        int id = -1;
        auto [ptr, ec] = std::from_chars(managerId, end, id);
        int rc = ec == std::errc() && ptr == end && id >= 0
                     ? getUserByUid(static_cast<uid_t>(id), userName, sizeof userName)
                     : VNERR_BADUSER;
        if (rc != 0) {
            vnerrno = rc;
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %M.", "runEGroup_", "getUserByUid", id);
            return nullptr;
        }
    } else {
        int rc = getUser(userName, sizeof userName);
        if (rc != 0) {
            vnerrno = rc;
            vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "runEGroup_", "getUser");
            return nullptr;
        }
    }
    struct stat st;
    if (stat(program.c_str(), &st) != 0) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEGroup_", "stat", program.c_str());
        return nullptr;
    }
    std::vector<std::string> args = {program, type != nullptr ? type : "", gname != nullptr ? gname : ""};
    char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    struct lenData ed;
    if (getEData(&ed, argv, userName) != 0) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEGroup_", "getEData", program.c_str());
        return nullptr;
    }
    return ed.data;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

}  // extern "C"
