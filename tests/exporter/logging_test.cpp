// The exporter's log lines arrive whole on a standard error that takes them
// a piece at a time or is interrupted, a standard error that takes nothing
// holds no caller, and every line that does not arrive is counted.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logging.h"
#include "process_end.h"
#include "support/exporter_process.h"

namespace qel {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WaitUntil;

// The count of a line that counts lost lines, "<date> <time> N log lines
// lost: ..." (behind what a test wrote without a newline, maybe); -1 for
// any other line.
long long LostIn(const std::string &line)
{
    static const std::regex count(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (\d+) log lines lost: .+)");
    std::smatch m;
    return std::regex_search(line, m, count) ? std::stoll(m[1]) : -1;
}

// The lines of text, without their newlines.
std::vector<std::string> LinesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// Standard error put on a pipe of one page while the object lives; what the
// loggers write is read back from it.
class StderrOnPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        readEnd_ = p[0];
        writeEnd_ = p[1];
        ASSERT_GT(::fcntl(writeEnd_, F_SETPIPE_SZ, 4096), 0);
        saved_ = ::dup(STDERR_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(writeEnd_, STDERR_FILENO), STDERR_FILENO);
    }

    void TearDown() override { restore(); }

    // Standard error back as it was; the pipe then ends for its reader.
    void restore()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        if (writeEnd_ >= 0) {
            ::close(writeEnd_);
            writeEnd_ = -1;
        }
    }

    // Everything written to the pipe until every writer has let it go.
    std::string readAll()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(readEnd_, buf, sizeof buf)) != 0) {
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
        ::close(readEnd_);
        readEnd_ = -1;
        return got;
    }

    int readEnd_ = -1, writeEnd_ = -1, saved_ = -1;
};

// A line 64 times the pipe's size to a non-blocking standard error: the
// writes are short and some find the pipe full.
TEST_F(StderrOnPipe, LineLongerThanANonBlockingPipeArrivesWhole)
{
    ASSERT_EQ(::fcntl(writeEnd_, F_SETFL, O_NONBLOCK), 0);
    std::string text;
    for (int i = 0; text.size() < 64 * 4096; ++i)
        text += std::to_string(i) + ' ';
    std::string got;
    std::thread reader([&] { got = readAll(); });
    PlainLog(text);
    EXPECT_TRUE(FlushLog(60000));
    restore();
    reader.join();
    EXPECT_EQ(got.size(), LogTimestamp().size() + 1 + text.size() + 1);
    EXPECT_TRUE(got.ends_with(" " + text + "\n")) << got.substr(0, 200);
}

std::atomic<int> interruptions{0};

// A thread of this process whose current system call line begins with
// call; 0 when none.
pid_t taskIn(const std::string &call)
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    pid_t found = 0;
    while (const dirent *e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        if (ReadFile(std::string("/proc/self/task/") + e->d_name + "/syscall").rfind(call, 0) == 0) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    ::closedir(tasks);
    return found;
}
void countInterruption(int) { interruptions.fetch_add(1); }

// A full pipe holds the writer inside write until a signal, taken without
// restart, interrupts it; the line follows once the pipe is read.
TEST_F(StderrOnPipe, InterruptedWriteStillWritesTheLine)
{
    struct sigaction act {}, old{};
    act.sa_handler = countInterruption;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);

    ASSERT_EQ(::fcntl(writeEnd_, F_SETFL, O_NONBLOCK), 0);
    size_t filled = 0;
    while (::write(writeEnd_, "f", 1) == 1)
        ++filled;
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(writeEnd_, F_SETFL, 0), 0);

    const std::string text = "the line after the interruption";
    PlainLog(text);
    // The log's writer blocked in a write to standard error: the task whose
    // current system call is write on descriptor 2.
    const std::string inWrite = std::to_string(SYS_write) + " 0x2 ";
    pid_t tid = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            tid = taskIn(inWrite);
            return tid != 0;
        },
        60000));
    const int before = interruptions.load();
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1), 0);
    ASSERT_TRUE(WaitUntil([&] { return interruptions.load() > before; }, 60000));

    std::string got;
    std::thread reader([&] { got = readAll(); });
    EXPECT_TRUE(FlushLog(60000));
    restore();
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got.size(), filled + LogTimestamp().size() + 1 + text.size() + 1);
    EXPECT_TRUE(got.ends_with(" " + text + "\n")) << got.substr(filled);
}

// Nobody reads a full blocking standard error: logging returns at once,
// the lines past the queue's bound are dropped, and once the pipe is read
// the next line that gets in is preceded by their count.
TEST_F(StderrOnPipe, FullBlockingPipeHoldsNoCallerAndCountsWhatItDrops)
{
    ASSERT_EQ(::fcntl(writeEnd_, F_SETFL, O_NONBLOCK), 0);
    size_t filled = 0;
    while (::write(writeEnd_, "f", 1) == 1)
        ++filled;
    ASSERT_EQ(::fcntl(writeEnd_, F_SETFL, 0), 0);

    const std::string line(1000, 'x');
    const int total = 2 * static_cast<int>(kLogQueueBytes / line.size());
    // Detached, so that a caller held for good fails the test, not hangs it.
    const auto logged = std::make_shared<std::atomic<bool>>(false);
    std::thread([line, total, logged] {
        for (int i = 0; i < total; ++i)
            PlainLog(line);
        *logged = true;
    }).detach();
    ASSERT_TRUE(WaitUntil([&] { return logged->load(); }, 60000)) << "a caller waits for standard error";

    std::string got;
    std::thread reader([&] { got = readAll(); });
    // Once what waits is out, the next line gets in.
    EXPECT_TRUE(FlushLog(60000));
    PlainLog("after");
    EXPECT_TRUE(FlushLog(60000));
    restore();
    reader.join();
    EXPECT_TRUE(got.ends_with(" after\n")) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    // A line that gets in while the writer starts can come between drops:
    // each run of drops has its count.
    long long dropped = 0;
    for (const std::string &l : LinesOf(got))
        dropped += std::max(LostIn(l), 0LL);
    EXPECT_GT(dropped, 0);
    int arrived = 0;
    for (size_t at = got.find(line); at != std::string::npos; at = got.find(line, at + line.size()))
        ++arrived;
    EXPECT_EQ(arrived + dropped, total);
}


// A page: of a pipe, of a file on a small file system.
constexpr size_t kPage = 4096;
// Each line of a burst is 1,000 bytes with its date: more than the room the
// pipes below leave beside what they hold.
constexpr size_t kLineBytes = 1000;
// Lines a burst logs: twice what the queue holds, so that some find it full.
constexpr int kBurst = 2 * static_cast<int>(kLogQueueBytes / kLineBytes);
// The line the ending thread logs on its way to the fatal line, saying why.
const std::string kCause = "the cause";
const std::string kFatal = "the fatal line";

std::string BurstMessage(int i)
{
    std::string msg = "line " + std::to_string(i) + " ";
    msg.resize(kLineBytes - LogTimestamp().size() - 2, 'x');
    return msg;
}

// What a log's text shows.
struct LogAccount {
    std::set<int> arrived;  // burst lines that arrived whole
    int arrivedTwice = 0;
    long long lost = 0;                   // the sum of the count lines
    int cause = -1, fatal = -1;           // where the cause and the fatal line arrived
    std::vector<std::string> runTogether;  // lines holding two dates
};

LogAccount Account(const std::string &text)
{
    static const std::regex date(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
    static const std::regex burst(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d line (\d+) x+$)");
    LogAccount a;
    const std::vector<std::string> lines = LinesOf(text);
    for (int at = 0; at < static_cast<int>(lines.size()); ++at) {
        const std::string &line = lines[at];
        const auto dates = std::distance(std::sregex_iterator(line.begin(), line.end(), date), std::sregex_iterator());
        if (dates > 1)
            a.runTogether.push_back(line.substr(0, 40) + "..." + line.substr(line.size() - 60));
        std::smatch m;
        const long long lost = LostIn(line);
        if (lost >= 0)
            a.lost += lost;
        else if (line.size() + 1 == kLineBytes && std::regex_match(line, m, burst))
            a.arrivedTwice += !a.arrived.insert(std::stoi(m[1])).second;
        else if (dates == 1 && line.ends_with(" " + kCause))
            a.cause = at;
        else if (dates == 1 && line.ends_with(" " + kFatal))
            a.fatal = at;
    }
    return a;
}

// Where standard error goes while a burst is logged.
enum class Stderr {
    PipeReadSlowly,      // a blocking pipe of a page, read a little once the process ends
    PipeLeftUnread,      // a non-blocking pipe of two pages, read once a long line was given up
    FullFileSystem,      // a file on a small file system that fills, then is freed
    FileAtSizeLimit,     // a file at the process's size limit, then below it
    FatalBehindBacklog,  // a non-blocking pipe of a page that is read once the process ended
};

struct LogCase {
    const char *name;
    Stderr where;
    bool fatal;  // the burst is followed by a fatal exit
    // Every line not written is counted. A reader that stops may leave the
    // count of a fatal exit unwritten: then no more are counted than lost.
    bool countsAll;
};

// Lines the case logs besides its burst and fatal line.
int ExtraLines(Stderr where)
{
    switch (where) {
    case Stderr::PipeLeftUnread:
        return 1;  // the long line given up
    case Stderr::FullFileSystem:
    case Stderr::FileAtSizeLimit:
        return 3;  // once there is room again
    default:
        return 0;
    }
}

void Tell(int fd)
{
    while (::write(fd, "x", 1) < 0 && errno == EINTR) {
    }
}

bool Told(int fd)
{
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

// Fills the room of the pipe on standard error but for room bytes, with a
// line of its own without a date.
bool FillPipeBut(size_t pipeBytes, size_t room)
{
    std::string filler(pipeBytes - room - 1, 'f');
    filler += '\n';
    return ::write(STDERR_FILENO, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
}

// The case's process, with standard error on pipeEnd (the pipe cases) or a
// file in dir. Returns 0 when done, 77 when the case cannot be set up
// here, another number for the step that failed; a fatal exit ends it with
// status 1.
int RunCase(Stderr where, int pipeEnd, int tell, const std::string &dir)
{
    const std::string onFs = dir + "/fs";
    const std::string file = where == Stderr::FullFileSystem ? onFs + "/log" : dir + "/log";
    if (pipeEnd >= 0) {
        ::dup2(pipeEnd, STDERR_FILENO);
    } else {
        if (where == Stderr::FullFileSystem &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", onFs.c_str(), "tmpfs", 0, "size=64k") != 0))
            return 77;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // A line of its own and a page of the file: the burst fills the rest.
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) != STDERR_FILENO || ::write(STDERR_FILENO, "start\n", 6) != 6)
            return 10;
    }
    switch (where) {
    case Stderr::PipeLeftUnread:
        // One page left, for part of a line longer than it.
        if (!FillPipeBut(2 * kPage, kPage))
            return 11;
        PlainLog(std::string(6 * kLineBytes, 'y'));
        if (!FlushLog(60000))
            return 12;
        break;
    case Stderr::FullFileSystem: {
        const int filler = ::open((onFs + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(kPage, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        break;
    }
    case Stderr::FileAtSizeLimit: {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = kPage;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 11;
        break;
    }
    case Stderr::FatalBehindBacklog:
        if (!FillPipeBut(kPage, 600))
            return 11;
        break;
    case Stderr::PipeReadSlowly:
        break;
    }

    // The burst comes from another thread than the one that ends the
    // process, as serving threads log while a collector fails.
    std::thread([] {
        for (int i = 0; i < kBurst; ++i)
            PlainLog(BurstMessage(i));
    }).join();

    switch (where) {
    case Stderr::PipeReadSlowly: {
        // The writer waits inside a write that the full pipe holds.
        const std::string inWrite = std::to_string(SYS_write) + " 0x2 ";
        if (!WaitUntil([&] { return taskIn(inWrite) != 0; }, 60000))
            return 13;
        PlainLog(kCause);
        Tell(tell);
        PlainFatal(kFatal);  // does not return
    }
    case Stderr::FatalBehindBacklog:
        PlainLog(kCause);
        PlainFatal(kFatal);
    case Stderr::PipeLeftUnread:
        Tell(tell);
        return FlushLog(60000) ? 0 : 14;
    case Stderr::FullFileSystem:
    case Stderr::FileAtSizeLimit:
        break;
    }

    if (!FlushLog(60000))
        return 14;
    if (where == Stderr::FullFileSystem) {
        ::unlink((onFs + "/filler").c_str());
    } else {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int i = kBurst; i < kBurst + ExtraLines(where); ++i)
        PlainLog(BurstMessage(i));
    if (!FlushLog(60000))
        return 15;
    // The mount is this process's alone: the log is copied out of it.
    if (where == Stderr::FullFileSystem) {
        const std::string text = ReadFile(file);
        const int copy = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (copy < 0 || ::write(copy, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return 16;
        ::close(copy);
    }
    return 0;
}

class LogAccounts : public ::testing::TestWithParam<LogCase> {};

// A burst of lines on a standard error that is slow, stalls, fills or is
// cut off by a fatal exit: the fatal line arrives, no line runs into the
// next, and every line logged either arrives whole or is counted. The case
// runs in a child of the test's process, which must not have logged yet
// (each test runs in a process of its own): a child forked from a process
// that has a writer thread would queue its lines for a thread it lacks.
TEST_P(LogAccounts, EveryLineArrivesOrIsCounted)
{
    const LogCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path() + "/fs").c_str(), 0755), 0);
    int out[2] = {-1, -1}, tell[2];
    ASSERT_EQ(::pipe2(tell, O_CLOEXEC), 0);
    const bool onPipe = c.where == Stderr::PipeReadSlowly || c.where == Stderr::PipeLeftUnread ||
                        c.where == Stderr::FatalBehindBacklog;
    if (onPipe) {
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const int pages = c.where == Stderr::PipeLeftUnread ? 2 : 1;
        ASSERT_EQ(::fcntl(out[1], F_SETPIPE_SZ, pages * kPage), static_cast<int>(pages * kPage));
        if (c.where != Stderr::PipeReadSlowly) {
            ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
        }
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(RunCase(c.where, out[1], tell[1], dir.path()));
    ::close(tell[1]);
    if (onPipe)
        ::close(out[1]);

    std::string got;
    const auto readOn = [&](size_t most) {
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, std::min(sizeof buf, most));
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return n > 0 || (n < 0 && errno == EINTR);
    };
    if (c.where == Stderr::PipeReadSlowly && Told(tell[0])) {
        // The fatal line is queued once the ending thread waits for it: its
        // only wait, as the writer holds no lock inside its write.
        const std::string inFutex = std::to_string(SYS_futex) + " ";
        EXPECT_TRUE(WaitUntil(
            [&] { return ReadFile("/proc/" + std::to_string(pid) + "/syscall").rfind(inFutex, 0) == 0; }, 60000));
        // What the pipe holds, the line the writer is inside, and a line
        // more; then nothing until the process has ended.
        size_t budget = kPage + 2 * kLineBytes;
        while (budget > 0 && got.find(" " + kFatal + "\n") == std::string::npos) {
            const size_t before = got.size();
            if (!readOn(budget))
                break;
            budget -= got.size() - before;
        }
    } else if (c.where == Stderr::PipeLeftUnread) {
        EXPECT_TRUE(Told(tell[0]));
    }
    // The unread pipe is read to its end while the process waits for its
    // lines; the others once it has ended.
    const auto readToEnd = [&] {
        while (onPipe && readOn(SIZE_MAX)) {
        }
    };
    if (c.where == Stderr::PipeLeftUnread)
        readToEnd();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    readToEnd();
    ::close(out[0]);
    ::close(tell[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "mounting a file system needs root in a namespace of its own";
    ASSERT_EQ(WEXITSTATUS(status), c.fatal ? 1 : 0);
    if (!onPipe)
        got = ReadFile(dir.path() + "/log");

    const LogAccount a = Account(got);
    const long long logged = kBurst + ExtraLines(c.where);
    if (c.fatal) {
        EXPECT_GE(a.fatal, 0) << "no fatal line; " << a.arrived.size() << " burst lines arrived";
        EXPECT_GE(a.cause, 0) << "the line before the fatal one is missing";
        EXPECT_LT(a.cause, a.fatal);
    }
    EXPECT_TRUE(a.runTogether.empty()) << a.runTogether.size() << " lines run into the next, as " << a.runTogether[0];
    EXPECT_EQ(a.arrivedTwice, 0);
    const long long accounted = static_cast<long long>(a.arrived.size()) + a.lost;
    if (c.countsAll) {
        EXPECT_EQ(accounted, logged) << a.arrived.size() << " written, " << a.lost << " counted";
    } else {
        EXPECT_LE(accounted, logged) << a.arrived.size() << " written, " << a.lost << " counted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, LogAccounts,
    ::testing::Values(LogCase{"PipeReadSlowly", Stderr::PipeReadSlowly, true, false},
                      LogCase{"PipeLeftUnread", Stderr::PipeLeftUnread, false, true},
                      LogCase{"FullFileSystem", Stderr::FullFileSystem, false, true},
                      LogCase{"FileAtSizeLimit", Stderr::FileAtSizeLimit, false, true},
                      LogCase{"FatalBehindBacklog", Stderr::FatalBehindBacklog, true, true}),
    [](const ::testing::TestParamInfo<LogCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
