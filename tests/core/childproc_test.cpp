// Starting children: which file a program name runs, and the descriptors a
// program starts with where the kernel refuses close_range.
#include "core/childproc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/memory_limit.h"
#include "core/support/programdir.h"
#include "core/support/seccomp_refusal.h"

namespace {

using vorn::Fd;
using vorn::test::ProgramDir;

// Runs spec with its standard output on a pipe; what the program wrote, and
// how it ended in status. The failed start when it did not run.
struct Ran {
    vorn::ChildStart start;
    std::string output;
    int status = -1;
};

Ran runCapturing(vorn::ChildSpec spec)
{
    Ran ran;
    Fd readEnd, writeEnd;
    if (!vorn::makePipe(readEnd, writeEnd))
        return ran;
    spec.stdoutFd = writeEnd.get();
    ran.start = vorn::startChild(spec);
    writeEnd.reset();
    if (ran.start.pid < 0)
        return ran;
    char buf[512];
    for (ssize_t n; (n = read(readEnd.get(), buf, sizeof buf)) != 0;) {
        if (n > 0)
            ran.output.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    vorn::waitChild(ran.start.pid, &ran.status);
    return ran;
}

// The working directory and PATH of the test, put back when it ends.
class PathAndWorkingDir {
public:
    PathAndWorkingDir()
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            cwd_ = cwd;
        if (const char *path = std::getenv("PATH"))
            path_ = path;
    }
    ~PathAndWorkingDir()
    {
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << cwd_;
        setPath(path_);
    }
    PathAndWorkingDir(const PathAndWorkingDir &) = delete;
    PathAndWorkingDir &operator=(const PathAndWorkingDir &) = delete;

    static void setPath(const std::optional<std::string> &path)
    {
        if (path)
            setenv("PATH", path->c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    std::string cwd_;
    std::optional<std::string> path_;
};

// A program that a caller's working directory holds is never run for a bare
// name: the search path's folders are looked in and nothing else, and a name
// they lack does not start.
TEST(StartChild, ABareNameRunsOnlyWhatTheSearchPathFinds)
{
    PathAndWorkingDir restore;
    ProgramDir onPath, workDir;
    onPath.script("qel-probe", "echo on-path\n");
    workDir.script("qel-probe", "echo working-dir\n");
    workDir.script("qel-here-only", "echo working-dir\n");
    ASSERT_EQ(chdir(workDir.path().c_str()), 0);
    struct Case {
        const char *what;
        std::optional<std::string> path;  // nothing: PATH unset
        const char *name;
        std::string runs;  // the file the name runs; empty: none (ENOENT)
        const char *output;
    };
    const Case cases[] = {
        {"found on the path", onPath.path(), "qel-probe", onPath.file("qel-probe"), "on-path\n"},
        {"only in the working directory", onPath.path(), "qel-here-only", "", ""},
        {"an empty element first", ":" + onPath.path(), "qel-here-only", "", ""},
        {"an empty element last", onPath.path() + ":", "qel-here-only", "", ""},
        {"an empty element between", onPath.path() + "::/bin", "qel-here-only", "", ""},
        {"an empty element before the folder that has it", ":" + onPath.path(), "qel-probe",
         onPath.file("qel-probe"), "on-path\n"},
        {"an empty PATH", "", "qel-here-only", "", ""},
        {"the working directory named", ".", "qel-here-only", "", ""},
        {"folders relative to the working directory", "sub:.", "qel-probe", "", ""},
        {"no PATH: /bin and /usr/bin", std::nullopt, "qel-here-only", "", ""},
        {"no PATH, a program of /bin", std::nullopt, "sh", "/bin/sh", ""},
        // A name with a slash is a file the caller names: it runs as named.
        {"a relative file named", onPath.path(), "./qel-here-only", "./qel-here-only", "working-dir\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PathAndWorkingDir::setPath(c.path);
        EXPECT_EQ(vorn::resolveProgram(c.name), c.runs);
        vorn::ChildSpec spec;
        spec.program = c.name;
        spec.argv = {c.name, "-c", "exit 0"};
        const Ran ran = runCapturing(spec);
        if (c.runs.empty()) {
            EXPECT_EQ(ran.start.pid, -1);
            EXPECT_EQ(ran.start.failed, vorn::ChildStep::Exec);
            EXPECT_EQ(ran.start.error, ENOENT);
        } else {
            EXPECT_GT(ran.start.pid, 0) << ran.start.error;
            EXPECT_EQ(ran.status, 0);
        }
        EXPECT_EQ(ran.output, c.output);
    }
}

// The highest descriptor open in this process; -1 when it cannot be seen.
int highestOpen()
{
    int highest = -1;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    return error ? -1 : highest;
}

// Where close_range is refused, the child closes what it has open and no
// more, at any limit. The filter kills a child that closes a number above
// the highest descriptor open, so closing up to the limit shows as a program
// that never ran rather than as time.
TEST(StartChild, ClosesWhatIsOpenWhereCloseRangeIsRefused)
{
    struct Case {
        const char *what;
        int refusal;     // close_range's errno
        int highFd;      // a descriptor open in the parent
        rlim_t soft;     // the soft limit at the start; 0: the hard limit
        bool fillTable;  // every descriptor below the limit taken
    };
    const Case cases[] = {
        {"no such call, the hard limit", ENOSYS, 600, 0, false},
        {"not permitted, the hard limit", EPERM, 600, 0, false},
        // Opened before the limit was lowered: no loop to the limit sees it.
        {"a descriptor above the soft limit", ENOSYS, 600, 256, false},
        // The child needs a descriptor to see its own.
        {"the descriptor table full", ENOSYS, 63, 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int rc = vorn::test::runInChild([&c]() -> int {
            // As high as the system allows where the test may raise it.
            const rlimit nrOpen{rlim_t{1} << 20, rlim_t{1} << 20};
            setrlimit(RLIMIT_NOFILE, &nrOpen);
            rlimit limit{};
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= static_cast<rlim_t>(c.highFd))
                return 100;
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
            Fd nullIn(open("/dev/null", O_RDONLY | O_CLOEXEC)), nullOut(open("/dev/null", O_WRONLY | O_CLOEXEC));
            // Not close-on-exec: only the child's closing keeps it from the
            // program.
            if (nullIn.get() < 0 || nullOut.get() < 0 || dup2(nullIn.get(), c.highFd) != c.highFd)
                return 1;
            limit.rlim_cur = c.soft != 0 ? c.soft : limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 2;
            vorn::ChildSpec spec;
            spec.program = "/bin/ls";
            spec.argv = {"ls", "/proc/self/fd"};
            spec.stdinFd = nullIn.get();
            spec.stderrFd = nullOut.get();
            Fd readEnd, writeEnd;
            if (!vorn::makePipe(readEnd, writeEnd))
                return 1;
            spec.stdoutFd = writeEnd.get();
            // What the test inherited may lie above highFd.
            int highest = highestOpen();
            if (highest < c.highFd)
                return 3;
            if (c.fillTable) {
                while (open("/dev/null", O_RDONLY) >= 0) {
                }
                highest = std::max(highest, static_cast<int>(c.soft) - 1);
            }
            if (!vorn::test::refuseCloseRange(c.refusal, highest))
                return 101;
            const vorn::ChildStart start = vorn::startChild(spec);
            writeEnd.reset();
            if (start.pid < 0)
                return 4;
            std::string listed;
            char buf[512];
            for (ssize_t n; (n = read(readEnd.get(), buf, sizeof buf)) > 0;)
                listed.append(buf, static_cast<std::size_t>(n));
            int status = 0;
            vorn::waitChild(start.pid, &status);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
                return 5;  // closed a descriptor above every one open
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 6;
            // The standard three and ls's own listing of the folder.
            return listed == "0\n1\n2\n3\n" ? 0 : 7;
        });
        if (rc == 100 || rc == 101) {
            GTEST_SKIP() << (rc == 100 ? "the open-file limit is too low" : "no system-call filter here");
        }
        EXPECT_EQ(rc, 0) << "5: closed above the highest descriptor open; 7: a descriptor reached the program";
    }
}

}  // namespace
