// The log writer: level filtering, format expansion, the dated line layout
// with repeat counting, the log file with its rotation, and the system log.
#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "core/cedge.h"
#include "core/fd.h"
#include "core/filewrite.h"
#include "vorn/error.h"
#include "vorn/params.h"

extern "C" {

int logclass = 0;
int timinglevel = 0;

char logident[10] = "";
int logmask = 0;
int log_dest = vorn::LOG_DEST_SYSLOG;
char logfile[4096] = "";

}  // extern "C"

namespace vorn {

namespace {

std::time_t systemClock()
{
    return std::time(nullptr);
}

struct Level {
    const char *name;
    const char *label;
};

constexpr Level LEVELS[] = {
    {"LOG_EMERG", "M"},  {"LOG_ALERT", "A"},   {"LOG_CRIT", "C"},    {"LOG_ERR", "E"},
    {"LOG_WARNING", "W"}, {"LOG_NOTICE", "N"},  {"LOG_INFO", "I"},    {"LOG_DEBUG", "D"},
    {"LOG_DEBUG1", "D1"}, {"LOG_DEBUG2", "D2"}, {"LOG_DEBUG3", "D3"},
};
constexpr int LEVEL_COUNT = sizeof LEVELS / sizeof LEVELS[0];

constexpr const char *LIB_VERSION = "10.25.0";

// Repeats are within this many seconds of the last written line.
constexpr std::time_t REPEAT_WINDOW = 599;
// Of a run of identical system-log messages, every this-many-plus-one-th
// repeat is sent.
constexpr int SYSLOG_HOLD_BACK = 10;

// Line-writer state, one for every stream: a text just written to one stream
// is counted, not written, when it comes again for another.
struct {
    bool written = false;
    char text[LOG_MSG_SIZE] = "";
    std::time_t when = 0;
    int repeats = 0;
    std::time_t lastRepeat = 0;
} lastLine;

// Whether the log file ends in a line this process cut short (a full disk).
CutLine fileLine;

// System-log path state.
struct {
    char text[LOG_MSG_SIZE] = "";
    int heldBack = 0;
} lastSent;

bool levelPasses(int level)
{
    return (logmask & (1 << level)) != 0;
}

std::string errnoText(int err)
{
    if (const char *text = strerrordesc_np(err))
        return text;
    return "error " + std::to_string(err);
}

// Splices the first "%M" (the vnSysMsg text), or else the first "%m" or "%k"
// (the text for savedErrno), into the format. The spliced text has every '%'
// doubled so that it prints as it reads instead of consuming arguments.
std::string expandFormat(const char *format, int savedErrno)
{
    const std::string_view f(format);
    std::string inserted;
    std::size_t at = f.find("%M");
    if (at != std::string_view::npos) {
        errno = savedErrno;
        inserted = vnSysMsg();
    } else {
        at = f.find("%m");
        if (at == std::string_view::npos)
            at = f.find("%k");
        if (at == std::string_view::npos)
            return std::string(f);
        inserted = errnoText(savedErrno);
    }
    std::string out(f.substr(0, at));
    for (char c : inserted) {
        out += c;
        if (c == '%')
            out += '%';
    }
    out += f.substr(at + 2);
    return out;
}

void formatMessage(char (&msg)[LOG_MSG_SIZE], const char *format, va_list ap, int savedErrno)
{
    const std::string expanded = expandFormat(format, savedErrno);
    errno = savedErrno;
    std::vsnprintf(msg, sizeof msg, expanded.c_str(), ap);
}

void appendDate(std::string &out, std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char date[64];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out += date;
}

// Writes one dated line through put, or counts it when it repeats the last
// written text within the repeat window. level -1 writes no label. put takes
// the text and tells whether all of it was written; a line it did not write
// is not remembered as written, so that a pending count goes with the next
// line instead. False when put failed.
template <typename Put>
bool writeLineThrough(int level, Put put, const char *format, va_list ap, int savedErrno)
{
    char msg[LOG_MSG_SIZE];
    formatMessage(msg, format, ap, savedErrno);
    const std::time_t now = logClock();

    if (lastLine.written && std::strcmp(msg, lastLine.text) == 0 &&
        now - lastLine.when <= REPEAT_WINDOW) {
        ++lastLine.repeats;
        lastLine.lastRepeat = now;
        return true;
    }

    std::string out;
    if (lastLine.repeats != 0) {
        appendDate(out, lastLine.lastRepeat);
        out += "The previous message has occurred " + std::to_string(lastLine.repeats) +
               " times\n";
    }
    appendDate(out, now);
    if (level >= 0) {
        out += LEVELS[level].label;
        out += ' ';
    }
    out += LIB_VERSION;
    out += ' ';
    out += std::to_string(getpid());
    out += ' ';
    out += msg;
    out += '\n';
    if (!put(std::string_view(out)))
        return false;

    std::memcpy(lastLine.text, msg, sizeof msg);
    lastLine.written = true;
    lastLine.when = now;
    lastLine.repeats = 0;
    return true;
}

// The same on a stream, flushed at once. False when the stream did not take
// the line whole.
bool writeLine(int level, std::FILE *stream, const char *format, va_list ap, int savedErrno)
{
    const auto put = [stream](std::string_view text) {
        const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        return std::fflush(stream) == 0 && whole;
    };
    return writeLineThrough(level, put, format, ap, savedErrno);
}

// Moves the full log file aside and starts an empty one under its name.
void rotateLogFile(const char *path)
{
    const std::string old = std::string(path) + ".old";
    if (std::rename(path, old.c_str()) != 0)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        close(fd);
}

// Rotates the log file open on fd once it is full. Several processes may find
// the same file full; only one may move it, or a later move puts the fresh
// file over the ".old" just made. So the file is moved under its lock and
// only while the name still leads to it: a process that finds the name
// leading elsewhere sees a rotation already done, and its next line opens
// the new file by name.
void rotateIfFull(int fd, const char *path)
{
    struct stat opened{};
    if (fstat(fd, &opened) != 0 || opened.st_size < LOG_ROTATE_SIZE)
        return;
    // Not waiting for the lock: its holder is rotating this file now, and a
    // lock that is never let go (anyone may open a shared log) must not stall
    // the logging process. A file system without locks still rotates, with
    // the check on the name alone. Closing the descriptor lets go of it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return;
    struct stat named{};
    if (lstat(path, &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return;
    rotateLogFile(path);
}

// Appends the line to the named log file. False when the file cannot be
// used, or the line could not be written to it whole.
bool writeToFile(int level, const char *format, va_list ap, int savedErrno)
{
    int d = -1;
    if (openLogFile(logfile, &d, logFileOwnOnly) != LogFileOpen::Opened)
        return false;
    const Fd fd(d);
    const auto put = [&fd](std::string_view text) {
        std::string storage;
        const std::string_view out = fileLine.ahead(text, storage);
        std::size_t written = 0;
        const bool whole = vorn::writeAll(fd.get(), out, written);
        fileLine.wrote(out, written);
        return whole;
    };
    if (!writeLineThrough(level, put, format, ap, savedErrno))
        return false;
    if (log_dest == LOG_DEST_SYSLOG) {
        sysLogSink.close();
        log_dest = LOG_DEST_FILE;
    }
    rotateIfFull(fd.get(), logfile);
    return true;
}

// Sends the line to the system log, holding back runs of the same text.
void writeToSysLog(int level, const char *format, va_list ap, int savedErrno)
{
    const int priority = level > LOG_DEBUG ? LOG_DEBUG : level;
    char msg[LOG_MSG_SIZE];
    formatMessage(msg, format, ap, savedErrno);
    bool send = false;
    if (std::strcmp(msg, lastSent.text) != 0) {
        std::memcpy(lastSent.text, msg, sizeof msg);
        send = true;
    } else if (++lastSent.heldBack > SYSLOG_HOLD_BACK) {
        send = true;
    }
    if (send) {
        lastSent.heldBack = 0;
        // Closing the connection after each line also drops the ident, so
        // name it again before every message.
        sysLogSink.open(logident, LOG_PID, LOG_DAEMON);
        sysLogSink.log(priority, "%s", msg);
    }
    sysLogSink.close();
}

}  // namespace

std::time_t (*logClock)() = systemClock;

SysLogSink sysLogSink = {openlog, syslog, closelog, setlogmask};

void (*logCallSink)(int level, const char *msg) = nullptr;

namespace {
std::vector<std::pair<int, std::string>> heldLines;
}  // namespace

void holdUntilLogOpen(int level, std::string text)
{
    if (heldLines.size() < LOG_HELD_MAX)
        heldLines.emplace_back(level, std::move(text));
}

void sayHeldLines()
{
    std::vector<std::pair<int, std::string>> lines;
    lines.swap(heldLines);
    for (const auto &[level, text] : lines)
        vnSysLog(level, "%s", text.c_str());
}

void (*stderrSink)(std::string_view text) = nullptr;

void writeStderr(std::string_view text)
{
    if (stderrSink != nullptr) {
        stderrSink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int logMaskOfName(const char *name)
{
    if (name == nullptr)
        return -1;
    for (int level = 0; level < LEVEL_COUNT; ++level) {
        if (std::strcmp(name, LEVELS[level].name) == 0)
            return (1 << (level + 1)) - 1;
    }
    return -1;
}

bool logFileOwnOnly = false;

bool inTempDir(const char *path)
{
    const char *dir = getTempDir_();
    if (dir == nullptr || *dir == '\0')
        return false;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return false;
    std::string_view parent(path, static_cast<size_t>(slash - path));
    std::string_view tmp(dir);
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.remove_suffix(1);
    return parent == tmp;
}

LogFileOpen openLogFile(const char *path, int *fd, bool ownOnly)
{
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open;
    // it has no effect on the regular file that is the only thing kept.
    const int d = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                       0666);
    if (d < 0) {
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            return LogFileOpen::Unusable;
        return LogFileOpen::Failed;
    }
    struct stat st{};
    if (fstat(d, &st) != 0) {
        const int err = errno;
        close(d);
        errno = err;
        return LogFileOpen::Failed;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (ownOnly && st.st_uid != geteuid())) {
        close(d);
        return LogFileOpen::Unusable;
    }
    fcntl(d, F_SETFL, O_APPEND);
    *fd = d;
    return LogFileOpen::Opened;
}

void openSysLog()
{
    sysLogSink.open(logident, LOG_PID, LOG_DAEMON);
    sysLogSink.setMask(logmask);
}

}  // namespace vorn

using namespace vorn;

extern "C" void vvnSysLog(int level, const char *format, va_list ap)
try {
    const int savedErrno = errno;
    if (level < 0 || level >= LEVEL_COUNT || format == nullptr)
        return;
    if (logCallSink != nullptr && levelPasses(level)) {
        char msg[LOG_MSG_SIZE];
        va_list sinkAp;
        va_copy(sinkAp, ap);
        formatMessage(msg, format, sinkAp, savedErrno);
        va_end(sinkAp);
        logCallSink(level, msg);
    }

    if (log_dest == LOG_DEST_STDERR) {
        if (levelPasses(level)) {
            if (stderrSink != nullptr)
                writeLineThrough(
                    level, [](std::string_view text) { return stderrSink(text), true; }, format, ap, savedErrno);
            else
                writeLine(level, stderr, format, ap, savedErrno);
        }
        errno = savedErrno;
        return;
    }

    if (logfile[0] != '\0') {
        if (!levelPasses(level))
            return;
        va_list fileAp;
        va_copy(fileAp, ap);
        const bool written = writeToFile(level, format, fileAp, savedErrno);
        va_end(fileAp);
        if (written) {
            errno = savedErrno;
            return;
        }
        if (log_dest == LOG_DEST_FILE) {
            log_dest = LOG_DEST_SYSLOG;
            openSysLog();
        }
    } else if (!levelPasses(level)) {
        return;
    }
    writeToSysLog(level, format, ap, savedErrno);
    errno = savedErrno;
} catch (const std::exception &) {
    // Out of memory: the line is lost, the caller goes on.
}

extern "C" void vnSysLog(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vvnSysLog(level, format, ap);
    va_end(ap);
}

extern "C" void vnErrLog(FILE *stream, const char *format, ...)
try {
    const int savedErrno = errno;
    va_list ap;
    va_start(ap, format);
    writeLine(-1, stream, format, ap, savedErrno);
    va_end(ap);
    errno = savedErrno;
} catch (const std::exception &) {
    // Out of memory: the line is lost, the caller goes on.
}

extern "C" int vnSetLogMask(int mask)
{
    logmask = mask;
    return sysLogSink.setMask(mask);
}

extern "C" char *argvmsg_(int argc, char **argv)
{
    static char joined[128];
    std::size_t len = 0;
    joined[0] = '\0';
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        const char *parts[2] = {i > 0 ? " " : "", argv[i]};
        for (const char *p : parts) {
            for (; *p != '\0' && len < sizeof joined - 1; ++p)
                joined[len++] = *p;
        }
    }
    joined[len] = '\0';
    return joined;
}
