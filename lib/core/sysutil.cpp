// Helpers over the operating system: a bind with port retry, sleeping, the
// host's uptime, finding a process by name and reading a password with echo
// off.
#include "core/util.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <unistd.h>

#include "core/cedge.h"
#include "vorn/log.h"

namespace vorn {

int (*bindCall)(int, const struct sockaddr *, socklen_t) = ::bind;

}  // namespace vorn

namespace {

// This counts bind calls, the first one with port 0 included, so at most 99 chosen ports are
// tried.
constexpr int BIND_TRIES = 100;
constexpr unsigned FIRST_UNRESERVED_PORT = 1024;

}  // namespace

extern "C" int Bind_(int sockfd, struct sockaddr *myaddr, int addrlen)
{
    auto *in = reinterpret_cast<sockaddr_in *>(myaddr);
    const socklen_t len = static_cast<socklen_t>(addrlen);
    // A port fixed by the caller gets a single try, and bind's own result and errno go straight
    // back.
    if (in->sin_port != 0)
        return vorn::bindCall(sockfd, myaddr, len);

    unsigned port = 0;
    for (int tries = 1;; ++tries) {
        if (vorn::bindCall(sockfd, myaddr, len) == 0)
            return 0;
        // Only a port in use is worth another try; for any other error the caller finds bind's
        // errno unchanged.
        if (errno != EADDRINUSE)
            return -1;
        if (tries == BIND_TRIES)
            break;
        // The first chosen port mixes time and process id, cut to 16 bits. Later ones step up by
        // one, and after 65535 the count wraps to 0, which the test below lifts to 1024. A first
        // pick of 80 becomes 1104 in the same way.
        if (tries == 1)
            port = static_cast<std::uint16_t>(static_cast<unsigned>(std::time(nullptr)) |
                                              static_cast<unsigned>(getpid()));
        else
            port = (port + 1) % 65536;
        if (port < FIRST_UNRESERVED_PORT)
            port += FIRST_UNRESERVED_PORT;
        vnSysLog(LOG_ERR, "%s: retry <%d> times, port <%d> will be bound", "Bind_", tries,
                 static_cast<int>(port));
        // The port is written into the caller's own address, so after a retry succeeds myaddr
        // names the bound port. When the first try succeeds it still holds 0.
        in->sin_port = htons(static_cast<std::uint16_t>(port));
    }
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "Bind_", "bind", BIND_TRIES);
    return -1;
}

extern "C" void millisleep_(int msec)
{
    if (msec <= 0)
        return;
    // The nanosecond part must stay below one second, hence the split: 1500 gives 1 second and
    // 500000000 nanoseconds.
    timespec left{msec / 1000, static_cast<long>(msec % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the unslept time in left, so the loop sleeps only
    // the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

extern "C" long host_uptime(void)
{
    struct sysinfo info {};
    const int rc = sysinfo(&info);
    if (rc != 0) {
        vnSysLog(LOG_ERR, "%s: code error = %d", "host_uptime", rc);
        return 0;
    }
    return info.uptime;
}

extern "C" int getBootTime(time_t *bootTime)
{
    const long uptime = host_uptime();
    // host_uptime reports failure as 0, so an uptime of 0 counts as unknown, and *bootTime is then
    // not written.
    if (uptime == 0)
        return -1;
    *bootTime = std::time(nullptr) - uptime;
    return 0;
}

namespace {

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

// The first argument of a process: the start of its command line up to the
// first NUL, at most 4095 bytes.
std::string firstArgument(const char *pid)
{
    const std::string path = std::string("/proc/") + pid + "/cmdline";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process may end between the directory listing and this open; it then counts as having an
    // empty first argument.
    if (fd < 0)
        return {};
    char buf[4096];
    // One byte is kept back for the NUL. The arguments in cmdline are separated by NULs, so the
    // string built from buf stops after the first.
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

// Picks the process directories out of /proc, which also holds entries such as "meminfo" and
// "self".
bool allDigits(const char *s)
{
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int processIdbyName(const char *name)
try {
    if (name == nullptr)
        return 0;
    std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc)
        return 0;
    while (const dirent *entry = readdir(proc.get())) {
        if (!allDigits(entry->d_name))
            continue;
        // The match is on any part of the argument, path included: "cron" also finds
        // "/usr/sbin/crond". The first hit in directory order wins.
        if (firstArgument(entry->d_name).find(name) != std::string::npos)
            return std::atoi(entry->d_name);
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

namespace {

// Reads one blank-delimited word from standard input into buffer, keeping
// at most size - 1 characters.
void readWord(char *buffer, std::size_t size)
{
    int c;
    do {
        c = std::getchar();
    } while (c != EOF && std::isspace(c));
    std::size_t len = 0;
    for (; c != EOF && !std::isspace(c); c = std::getchar()) {
        // A full buffer does not end the loop: the rest of the word is still consumed, so it
        // cannot turn up in the next read.
        if (len + 1 < size)
            buffer[len++] = static_cast<char>(c);
    }
    // The blank that ended the word goes back to the stream for the next reader.
    if (c != EOF)
        std::ungetc(c, stdin);
    buffer[len] = '\0';
}

}  // namespace

extern "C" int readPassword(char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    termios quiet = saved;
    // ECHONL is cleared too, because it can echo the newline even while ECHO is off.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
        return -1;
    readWord(buffer, size);
    // A failed restore returns -1 although buffer already holds the word.
    return tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0 ? -1 : 0;
}
