// Choosing where log lines go (standard error, a log file per application and
// host, or the system log) and which debug classes are on.
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cedge.h"
#include "core/linereader.h"
#include "vorn/hostcache.h"
#include "core/util.h"
#include "vorn/params.h"

namespace {

struct LogClassName {
    const char *name;
    int bit;
};

constexpr LogClassName LOG_CLASSES[] = {
    {"LC_SCHED", LC_SCHED},   {"LC_EXEC", LC_EXEC},       {"LC_TRACE", LC_TRACE},
    {"LC_COMM", LC_COMM},     {"LC_RPC", LC_RPC},         {"LC_FAIR", LC_FAIR},
    {"LC_FILE", LC_FILE},     {"LC_AUTH", LC_AUTH},       {"LC_DEP", LC_DEP},
    {"LC_SIGNAL", LC_SIGNAL}, {"LC_PS", LC_PS},           {"LC_SYS", LC_SYS},
    {"LC_JLIMIT", LC_JLIMIT}, {"LC_PEND", LC_PEND},       {"LC_LOADINDX", LC_LOADINDX},
    {"LC_JGRP", LC_JGRP},     {"LC_JARRAY", LC_JARRAY},   {"LC_MPI", LC_MPI},
    {"LC_ELS", LC_ELS},       {"LC_SWITCH", LC_SWITCH},   {"LC_PERFM", LC_PERFM},
    {"LC_SS", LC_SS},
};

constexpr int INFO_MASK = 0x7f;
constexpr int WARNING_MASK = 0x1f;

// Masks of the debug levels open the file to everyone, so that processes of
// other users can add their debug lines to it.
bool sharedLogFile(const char *ident, int mask)
{
    return std::strcmp(ident, "vnexe") == 0 || (mask >= 255 && mask <= 2047);
}

// "<dir>/<ident>.<host>.log"; empty when it does not fit the file name buffer.
std::string logFileName(const char *dir, const char *ident, const char *host)
{
    std::string name = std::string(dir) + "/" + ident + "." + host + ".log";
    if (name.size() >= sizeof logfile)
        return {};
    return name;
}

// Opens the log file under dir; the first failure other than an unusable
// name tries the library's temporary directory, where only a file of the
// effective user's own (or one created here) is taken. Returns the
// descriptor and sets name, or -1; tempRefused tells that the temporary
// directory's file was there and not usable.
int openNamedLogFile(const char *dir, const char *ident, const char *host, std::string &name, bool &tempRefused)
{
    int fd = -1;
    tempRefused = false;
    name = logFileName(dir, ident, host);
    if (name.empty())
        return -1;
    switch (vorn::openLogFile(name.c_str(), &fd, vorn::inTempDir(name.c_str()))) {
    case vorn::LogFileOpen::Opened:
        return fd;
    case vorn::LogFileOpen::Unusable:
        return -1;
    case vorn::LogFileOpen::Failed:
        break;
    }
    name = logFileName(getTempDir_(), ident, host);
    if (name.empty())
        return -1;
    switch (vorn::openLogFile(name.c_str(), &fd, true)) {
    case vorn::LogFileOpen::Opened:
        return fd;
    case vorn::LogFileOpen::Unusable:
        tempRefused = true;
        return -1;
    case vorn::LogFileOpen::Failed:
        break;
    }
    return -1;
}

}  // namespace

extern "C" void vnOpenLog(const char *ident, const char *path, int use_stderr,
                          const char *logMask)
try {
    if (ident == nullptr)
        ident = "";
    mystrncpy(logident, ident, sizeof logident);

    std::string invalidMask;
    int mask = INFO_MASK;
    if (logMask != nullptr) {
        mask = vorn::logMaskOfName(logMask);
        if (mask < 0) {
            mask = WARNING_MASK;
            invalidMask = std::string("Invalid log mask ") + logMask + " defined, default to " +
                          "LOG_WARNING";
        }
    }
    logmask = mask;

    if (use_stderr) {
        log_dest = vorn::LOG_DEST_STDERR;
        vorn::sayHeldLines();
        return;
    }

    const char *host = nullptr;
    int fd = -1;
    std::string name;
    bool tempRefused = false;
    if (path != nullptr && *path != '\0' && (host = vnGetHostName()) != nullptr)
        fd = openNamedLogFile(path, ident, host, name, tempRefused);

    if (fd >= 0) {
        fchmod(fd, sharedLogFile(ident, mask) ? 0666 : 0644);
        close(fd);
        std::memcpy(logfile, name.c_str(), name.size() + 1);
        vorn::logFileOwnOnly = vorn::inTempDir(logfile);
        log_dest = vorn::LOG_DEST_FILE;
    } else if (tempRefused) {
        // Someone else's file (or a link, a FIFO) waits under our name in
        // the shared directory: nothing is written there.
        logfile[0] = '\0';
        log_dest = vorn::LOG_DEST_STDERR;
    } else {
        logfile[0] = '\0';
        log_dest = vorn::LOG_DEST_SYSLOG;
        vorn::openSysLog();
    }

    if (!invalidMask.empty())
        vnSysLog(LOG_ERR, "%s", invalidMask.c_str());
    vorn::sayHeldLines();
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

extern "C" void vnCloseLog(void)
{
    if (log_dest == vorn::LOG_DEST_SYSLOG)
        vorn::sysLogSink.close();
}

extern "C" void vnCloseLog_ext(void)
{
    logfile[0] = '\0';
}

extern "C" int vnLogChown(int uid)
{
    if (log_dest == vorn::LOG_DEST_STDERR)
        return 0;
    // Act on the descriptor of the file checked, never on the name again: a
    // name swapped for a link must not hand its target to uid.
    const int fd = open(logfile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st{};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    const int rc = usable ? fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(uid)) : -1;
    close(fd);
    return rc == 0 ? 0 : -1;
}

extern "C" int getLogClass_(const char *classNames, const char *timing)
try {
    timinglevel = 0;
    logclass = 0;
    if (timing != nullptr && isint_(timing))
        timinglevel = std::atoi(timing);
    if (classNames == nullptr)
        return 0;
    std::string words(classNames);
    char *line = words.data();
    while (const char *word = getNextWord_(&line)) {
        for (const LogClassName &c : LOG_CLASSES) {
            if (std::strcmp(word, c.name) == 0) {
                logclass |= c.bit;
                break;
            }
        }
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}
