// A child started for a process that may have to kill it before its start
// returns: its id is where the killer looks while it starts, and a child
// that begins after the killer has looked ends before it runs the program.
#include "core/childproc.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/tempdir.h"

namespace {

using vorn::test::readFile;
using vorn::test::TempDir;

TEST(ChildprocKiller, StartedIdIsPublishedAndCancelEndsTheChildBeforeTheProgram)
{
    struct Case {
        const char *what;
        bool cancelled;
    };
    const Case cases[] = {
        {"not cancelled: the program runs under the id published", false},
        {"cancelled: the child ends first, and its id is taken back", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string mark = dir.path() + "/ran";
        std::atomic<pid_t> startedPid{0};
        const std::atomic<bool> cancel{c.cancelled};
        vorn::ChildSpec spec;
        spec.program = "/bin/sh";
        spec.argv = {"sh", "-c", "echo $$ > " + mark};
        spec.startedPid = &startedPid;
        spec.cancel = &cancel;
        const vorn::ChildStart start = vorn::startChild(spec);
        if (c.cancelled) {
            EXPECT_EQ(start.pid, -1);
            EXPECT_EQ(start.failed, vorn::ChildStep::Exec);
            EXPECT_EQ(start.error, ECANCELED);
            EXPECT_EQ(startedPid.load(), 0);
            continue;
        }
        ASSERT_GT(start.pid, 0);
        EXPECT_EQ(startedPid.load(), start.pid);
        int status = 0;
        ASSERT_EQ(vorn::waitChild(start.pid, &status), start.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(mark), std::to_string(start.pid) + "\n");
    }
}

}  // namespace
