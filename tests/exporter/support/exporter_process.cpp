// Child-process and HTTP helpers for the end-to-end tests.
#include "exporter_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

extern char **environ;

namespace qel::test {

namespace {

std::string lower(std::string s)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The socket inodes among pid's open descriptors.
std::set<unsigned long> socketInodes(pid_t pid)
{
    std::set<unsigned long> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    // With the error code, a process that has gone or may not be inspected gives an empty set here
    // instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        // A descriptor can be closed between the listing and this read; ec is then set and the
        // entry skipped.
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        unsigned long inode = 0;
        if (!ec && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    return inodes;
}

// The local port of a TCP socket in the listening state that pid holds; 0
// when it holds none. The tables are those of pid's network namespace:
// "sl local_address rem_address st ... inode", addresses as "hex:port".
int ownListeningPort(pid_t pid)
{
    // The tables list the sockets of the whole namespace, so the inodes are what ties a row to
    // pid. Without any there is no need to read the tables.
    const std::set<unsigned long> inodes = socketInodes(pid);
    if (inodes.empty())
        return 0;
    constexpr unsigned kListen = 0x0A;
    // A socket bound to an IPv6 address, even one that takes IPv4 clients as well, is listed only
    // in tcp6.
    for (const char *table : {"tcp", "tcp6"}) {
        std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The two queue sizes are joined by a colon, and so are the timer's two values, so
            // each pair reads as one word and the inode is the tenth. Shorter rows are skipped.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            // The port is the hex number after the last colon: "0100007F:1F90" gives 0x1F90, which
            // is 8080.
            const size_t colon = local.rfind(':');
            if (std::stoul(state, nullptr, 16) == kListen && inodes.count(inode) != 0 && colon != std::string::npos)
                return static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
    }
    return 0;
}

}  // namespace

std::string SimBinDir() { return std::string(VORN_BINARY_DIR) + "/sim/bin"; }
std::string ExporterBinary() { return std::string(VORN_BINARY_DIR) + "/exporter/qel-exporter"; }

// Returns a connected descriptor that the caller must close or hand on, or -1 when the connection
// is refused.
int ConnectLoopback(int port)
{
    // Close-on-exec keeps the connection out of programs the test starts; a copy held there would
    // keep it open after the test closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Joins the chunks of a chunked body; false when the framing is broken or
// the closing chunk is missing.
bool dechunk(std::string &body)
{
    // The chunks are gathered apart, so body stays as it was when the framing proves broken. For
    // "4\r\nWiki\r\n0\r\n\r\n" the first eol is 1, four bytes are taken from 3, and pos moves to 1
    // + 2 + 4 + 2 = 9, where the closing chunk starts.
    std::string joined;
    joined.reserve(body.size());
    size_t pos = 0;
    for (;;) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos)
            return false;
        size_t size = 0;
        // Parsing stops at the first character that is not a hex digit, so a chunk extension after
        // the size is ignored.
        const auto [end, ec] = std::from_chars(body.data() + pos, body.data() + eol, size, 16);
        // Refuses a line without a size, a chunk that runs past the end of the body, and data not
        // followed by CRLF. The closing chunk must pass this too, so its blank line has to be
        // there.
        if (ec != std::errc() || end == body.data() + pos || eol + 2 + size + 2 > body.size() ||
            body.compare(eol + 2 + size, 2, "\r\n") != 0)
            return false;
        if (size == 0)
            break;
        joined.append(body, eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    body = std::move(joined);
    return true;
}

}  // namespace

HttpResponse HttpGet(int port, const std::string &path, const std::vector<std::string> &headers,
                     const std::string &version, int timeoutMs, int pauseMs)
{
    // A refused connection gives a response with nothing filled in, the same as one that timed
    // out.
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return {};
    return HttpGetOver(fd, path, headers, version, timeoutMs, pauseMs);
}

// Takes over fd, which is closed by the time this returns. The time-out bounds each read and not
// the whole exchange, so a server that keeps sending can take longer.
HttpResponse HttpGetOver(int fd, const std::string &path, const std::vector<std::string> &headers,
                         const std::string &version, int timeoutMs, int pauseMs)
{
    HttpResponse r;
    if (timeoutMs > 0) {
        // timeval wants seconds and microseconds: 2500 ms becomes 2 s and 500,000 µs.
        const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Asking the server to close matters, since the response is read up to the end of the stream
    // and a kept connection would hold the read until the time-out.
    std::string req = "GET " + path + " " + version + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &h : headers)
        req += h + "\r\n";
    req += "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Waiting before the first read plays a slow client: what the server sends meanwhile has to
    // fit in the socket buffers.
    if (pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    std::string raw;
    if (!ReadUntilClosed(fd, raw))
        return r;  // no byte within the time-out
    return ParseResponse(raw);
}

// True only when the peer ended the stream in order. A time-out or reset gives false, though bytes
// that came before it remain in raw. The descriptor is closed either way.
bool ReadUntilClosed(int fd, std::string &raw)
{
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        raw.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// Checks the condition before the clock, so done runs at least once, even with a time-out of 0,
// and once more after the last sleep.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads one number from /proc status, or 0 when the process or the key isn't there. The colon is
// part of the match, so a key that merely begins a longer name doesn't count. stol skips the
// blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234.
long StatusKb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return 0;
}

// Builds n job rows with distinct ids, spread over at most 200 users and 20 queues. Row 230 starts
// "1000230|RUN|user30|g|q10".
std::string ManyJobs(int n)
{
    std::ostringstream jobs;
    for (int j = 0; j < n; ++j)
        jobs << 1000000 + j << "|RUN|user" << j % 200 << "|g|q" << j % 20
             << "|app|4|4|mem:4096;gpu:1|123456.7|0.87|20480|1024|1234|16|8192|-\n";
    return jobs.str();
}

// Fills in the status, headers and body as far as they can be read, but sets answered only at the
// end. A response that was cut short can thus carry a status of 200 and still count as unanswered.
HttpResponse ParseResponse(const std::string &raw)
{
    HttpResponse r;
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        return r;
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // The status follows the first blank: "HTTP/1.1 200 OK" leaves "200 OK", of which atoi takes
    // 200.
    r.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
    while (std::getline(head, line)) {
        // getline leaves the '\r' of the CRLF; the last header has none, because head was cut just
        // before it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Names are stored in lower case, so lookups must use lower case too. A repeated header
        // keeps its last value.
        r.headers[lower(line.substr(0, colon))] = value;
    }
    r.body = raw.substr(headEnd + 4);
    const auto coding = r.headers.find("transfer-encoding");
    if (coding != r.headers.end() && coding->second == "chunked" && !dechunk(r.body))
        return r;
    // Only a body shorter than announced is refused. This comes after the chunks are joined, so it
    // measures the decoded body.
    const auto length = r.headers.find("content-length");
    if (length != r.headers.end() && r.body.size() < std::strtoull(length->second.c_str(), nullptr, 10))
        return r;
    r.answered = true;
    return r;
}

std::string Gunzip(const std::string &packed)
{
    z_stream zs{};
    // 15 asks for the largest window, and the added 16 makes zlib expect a gzip header and trailer
    // rather than its own format.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return "";
    // The cast only satisfies zlib's non-const field; inflate doesn't write to its input.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Appended before rc is looked at, since the call that reports the end of the stream may
        // also deliver the last bytes.
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Input that is cut short stops the loop with an error other than Z_STREAM_END, and the part
    // unpacked so far is dropped.
    return rc == Z_STREAM_END ? out : "";
}

// Binding with port 0 lets the kernel pick a port, which getsockname then writes back into a.
// Nothing holds the port after the close, so it is free only until somebody else binds it.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/qel-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        std::abort();
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string &name, const std::string &content) const
{
    std::ofstream(path_ + "/" + name, std::ios::binary) << content;
}

std::vector<ProcEntry> ListProcesses()
{
    std::vector<ProcEntry> out;
    // Closes the directory on every way out; if it couldn't be opened, the loop doesn't run and
    // the list is empty.
    std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), ::closedir);
    while (dirent *e = proc ? ::readdir(proc.get()) : nullptr) {
        // Entries that are not processes, such as "meminfo" or "self", give 0 here and are passed
        // over.
        const pid_t p = std::atoi(e->d_name);
        if (p <= 0)
            continue;
        // A process may end between the listing and the read (the read then
        // fails with ESRCH, which the stream throws).
        std::string text;
        try {
            std::ifstream in("/proc/" + std::to_string(p) + "/stat");
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception &) {
            continue;
        }
        // The command name may hold blanks and parentheses: the fields
        // start after its last ')'.
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size())
            continue;
        std::istringstream rest(text.substr(close + 2));
        ProcEntry entry;
        entry.pid = p;
        entry.name = text.substr(open + 1, close - open - 1);
        if (rest >> entry.state >> entry.parent >> entry.group)
            out.push_back(entry);
    }
    return out;
}

// A file that can't be opened reads as empty, which the polling callers rely on while a file has
// yet to appear. Reading to the end, without asking for the size, also suits /proc files, which
// report a size of 0.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything that needs memory is built before the fork: another thread may hold the allocator's
// lock at that moment, and in the child nobody would release it. The child exits with 126 when a
// checked set-up step fails and with 127 when the program can't be run; WaitExit reports both like
// exit codes of the program itself.
ExporterProcess::ExporterProcess(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                                 std::optional<uid_t> runAs, const std::string &binaryPath,
                                 std::optional<rlimit> openFiles, const InheritedState &inherited)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The simulated commands come first, so they are found before installed ones of the same name.
    // The right side of an assignment is evaluated first, so count still sees whether PATH was
    // inherited.
    vars["PATH"] = SimBinDir() + ":" + (vars.count("PATH") ? vars["PATH"] : "/usr/bin:/bin");
    // The caller's entries go in last and win over the inherited ones, PATH included; an empty
    // value removes the variable.
    for (const auto &[k, v] : env) {
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> &envStrings = environment_;
    for (const auto &[k, v] : vars)
        envStrings.push_back(k + "=" + v);
    // Pointers are taken only once all strings are in place, because a growing vector would move
    // them.
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string binary = binaryPath.empty() ? ExporterBinary() : binaryPath;
    std::vector<std::string> argStrings{binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const std::string errPath = logDir_.path() + "/stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only system calls between fork and exec: the test is threaded.
        if (inherited.stderrFd >= 0) {
            ::dup2(inherited.stderrFd, 2);
        } else {
            // With a file size given, the log is first stretched to that size and the same figure
            // is later set as the limit. Appending then starts right at the limit, so every write
            // to it fails; without O_APPEND writing would start at 0 and find room.
            const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            if (inherited.fileSize && ::ftruncate(fd, static_cast<off_t>(*inherited.fileSize)) != 0)
                ::_exit(126);
            ::dup2(fd, 2);
        }
        if (inherited.coreSize) {
            const rlimit limit{*inherited.coreSize, *inherited.coreSize};
            if (::setrlimit(RLIMIT_CORE, &limit) != 0)
                ::_exit(126);
        }
        if (!inherited.workDir.empty() && ::chdir(inherited.workDir.c_str()) != 0)
            ::_exit(126);
        if (inherited.fileSize) {
            const rlimit limit{*inherited.fileSize, *inherited.fileSize};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        // Ignored signals stay ignored across exec, unlike handlers, so the program starts with
        // them ignored.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int s : inherited.ignored)
            ::sigaction(s, &ignore, nullptr);
        // The mask survives exec as well. Setting it outright, even to nothing, clears whatever
        // the forking thread had blocked.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int s : inherited.blocked)
            sigaddset(&blocked, s);
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. The same number serves as user and group id.
        if (runAs && (::setgroups(0, nullptr) != 0 || ::setgid(*runAs) != 0 || ::setuid(*runAs) != 0))
            ::_exit(126);
        // Comes after the opens above, which a very low limit would make fail.
        if (openFiles && ::setrlimit(RLIMIT_NOFILE, &*openFiles) != 0)
            ::_exit(126);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

ExporterProcess::~ExporterProcess()
{
    // A reaped pid may already belong to another process, so it must not be signalled. The test
    // for > 0 covers a failed fork: kill with -1 would reach every process the test may signal.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls until the process listens. 0 means either that it ended or that the time ran out; if it
// ended, its status is kept and WaitExit returns it without waiting.
int ExporterProcess::ListeningPort(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reaped_ || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            return 0;
        }
        if (const int port = ownListeningPort(pid_); port > 0)
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Gives the exit code, or 128 plus the signal number, so a process ended by SIGKILL gives 137. No
// value means it is still running, and the call can be repeated.
std::optional<int> ExporterProcess::WaitExit(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reaped_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
}

// The status means something only once the process is reaped, so WaitExit or ListeningPort must
// have seen its end first.
bool ExporterProcess::DumpedCore() const { return reaped_ && WIFSIGNALED(status_) && WCOREDUMP(status_); }

// Empty when the process was given a descriptor for standard error, since the log file is then not
// created.
std::string ExporterProcess::Stderr() const { return ReadFile(logDir_.path() + "/stderr"); }

namespace {

// Starts args[0], which must be a path because execv doesn't search PATH, with both outputs going
// to outPath. The caller must reap the child, which stop does.
pid_t spawn(const std::vector<std::string> &args, const std::string &outPath)
{
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(copy[0].c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits without a limit, so the process has to end on SIGTERM. A pid of -1 from a failed fork is
// passed over.
void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Unlike WaitUntil, this looks at the clock first: a time-out of 0 gives false without calling
// done, and there is no last check after the deadline.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string shortHostName()
{
    // The last byte is kept out of gethostname's reach, so even a name that was cut short ends in
    // a zero.
    char name[256] = "";
    ::gethostname(name, sizeof name - 1);
    // strcspn gives the full length when there is no dot, so a short name stays whole: "node7.lab"
    // and "node7" both give "node7".
    name[std::strcspn(name, ".")] = '\0';
    return name;
}

}  // namespace

ClusterStandIns::ClusterStandIns(const std::string &vnlsScenario, const std::string &vnschedScenario,
                                 const std::vector<std::string> &vnlsExtra)
{
    // The stand-ins bind port 0 and say which ports they got: a port found
    // free here and handed on could be taken by a concurrent test meanwhile.
    std::vector<std::string> ls = {SimBinDir() + "/vnls", "-f", vnlsScenario, "-u", "0", "-t", "0"};
    ls.insert(ls.end(), vnlsExtra.begin(), vnlsExtra.end());
    const std::string lsOut = dir_.path() + "/vnls.out";
    vnls_ = spawn(ls, lsOut);
    const std::string portFile = dir_.path() + "/vnsched.port";
    vnsched_ = spawn({SimBinDir() + "/vnsched", "--scenario", vnschedScenario, "--port-file", portFile, "--lifetime",
                      "600", "--record", dir_.path() + "/vnsched.requests"},
                     dir_.path() + "/vnsched.out");
    // Gives 0 until the line with the port has been written; the 9 skips the text "vnls udp="
    // itself.
    const auto lsPort = [&] {
        const std::string out = ReadFile(lsOut);
        const size_t at = out.find("vnls udp=");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 9);
    };
    // Each wait lasts up to 10 seconds, and the second is skipped when the first fails. The ports
    // are usable only if ready_ is true.
    ready_ = waitFor([&] { return (lsPort_ = lsPort()) > 0; }, 10000) &&
             waitFor([&] { return !ReadFile(portFile).empty(); }, 10000);
    if (ready_)
        schedPort_ = std::atoi(ReadFile(portFile).c_str());
}

ClusterStandIns::~ClusterStandIns()
{
    // Both processes are gone before dir_ is destroyed, as members go after this body, so neither
    // writes to a directory being removed.
    stop(vnls_);
    stop(vnsched_);
}

std::string ClusterStandIns::SchedRequests() const { return ReadFile(dir_.path() + "/vnsched.requests"); }

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t TimesSaid(const std::string &text, const std::string &part)
{
    size_t seen = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++seen;
    return seen;
}

// Also writes a hosts file to envDir that maps this machine's short name to a loopback address.
// The directory must therefore outlive the process that gets these variables.
std::map<std::string, std::string> ClusterStandIns::Environment(const TempDir &envDir) const
{
    envDir.Write("hosts", "127.0.1.1 " + shortHostName() + "\n");
    return {{"VN_ENVDIR", envDir.path()},
            {"VN_LS_PORT", std::to_string(lsPort_)},
            {"VN_SCHED_PORT", std::to_string(schedPort_)},
            {"VN_NTRIES", "2"},
            {"VN_API_CONNTIMEOUT", "10"},
            {"VN_API_RECVTIMEOUT", "30"},
            {"VN_CMD_LOGDIR", ""},
            {"VN_CONFDIR", ""},
            {"VN_SERVER_HOSTS", ""}};
}

}  // namespace qel::test
