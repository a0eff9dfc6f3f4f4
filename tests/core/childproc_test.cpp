// Starting children: which file a program name runs.
#include "core/childproc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/programdir.h"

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

}  // namespace
