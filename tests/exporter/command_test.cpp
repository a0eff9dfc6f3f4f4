// Running a command: its output handed on as it is read or collected, and
// how it ended.
#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry.h"
#include "support/thread_memory.h"

namespace qel {
namespace {

// More than one pipe's worth, so it cannot arrive in one read.
const std::vector<std::string> kLargeOutput = {"-c", "head -c 300000 /dev/zero | tr '\\0' x"};

TEST(StreamCommand, HandsOnOutputLargerThanThePipeInPieces)
{
    std::vector<size_t> pieces;
    std::string all;
    const CommandResult r = StreamCommand("sh", kLargeOutput, [&](std::string_view piece) {
        pieces.push_back(piece.size());
        all.append(piece);
    });
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(all, std::string(300000, 'x'));
    EXPECT_GT(pieces.size(), 1u);
}

TEST(StreamCommand, ReapsTheChildWhenTheSinkThrows)
{
    // yes never stops writing: only the closed pipe ends it.
    EXPECT_THROW(StreamCommand("yes", {}, [](std::string_view) { throw std::runtime_error("full"); }),
                 std::runtime_error);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunCommand, CollectsOutputAndTellsHowTheCommandEnded)
{
    struct Case {
        const char *program;
        std::vector<std::string> args;
        bool started;
        int status;
        std::string error, output;
    };
    const Case cases[] = {
        {"sh", kLargeOutput, true, 0, "", std::string(300000, 'x')},
        {"sh", {"-c", "printf 'a\\nb'; exit 3"}, true, 3, "exit status 3", "a\nb"},
        // Standard input is empty and standard error is thrown away.
        {"sh", {"-c", "cat; echo gone >&2; echo out"}, true, 0, "", "out\n"},
        {"sh", {"-c", "echo half; kill -TERM $$"}, true, -1, "signal: Terminated", "half\n"},
        {"qel-no-such-command", {}, false, -1, "exec: \"qel-no-such-command\": executable file not found in $PATH",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? c.program : c.args.back());
        const CommandResult r = RunCommand(c.program, c.args);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.output, c.output);
    }
}

// What the exporter ignores or blocks is its own: a command starts with every
// signal at its default and none blocked, as it reads them itself.
TEST(RunCommand, CommandStartsWithDefaultSignalsAndAnEmptyMask)
{
    struct sigaction ignore {}, oldTerm{}, oldHup{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &oldTerm), 0);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &oldHup), 0);
    sigset_t intr, oldMask;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &intr, &oldMask), 0);
    const CommandResult r = RunCommand("sh", {"-c", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Whether anything of the process group is left, after waiting up to a few
// seconds for killed members to be reaped by whoever inherited them.
bool groupLeft(pid_t pgid)
{
    for (int i = 0; i < 100; ++i) {
        if (::kill(-pgid, 0) != 0 && errno == ESRCH)
            return false;
        ::usleep(50000);
    }
    return true;
}

TEST(StreamCommandUntil, EndsTheWholeGroupAtTheDeadline)
{
    // Each command prints its process id (its group's id) first.
    struct Case {
        const char *what;
        const char *script;
        bool late;
    };
    const Case cases[] = {
        {"never ends, always writing", "echo $$; exec yes", true},
        {"stops writing, closes nothing", "echo $$; sleep 600", true},
        {"closes its output, runs on", "echo $$; exec >&-; sleep 600", true},
        {"exits, a child keeps its output", "echo $$; sleep 600 & exit 0", true},
        {"exits, a child left without its output", "echo $$; sleep 600 >/dev/null & exit 3", false},
        {"ends in time", "echo $$; exit 0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        const CommandResult r = StreamCommandUntil(
            "sh", {"-c", c.script}, [&](std::string_view piece) {
                if (out.size() < 64)
                    out.append(piece.substr(0, 64));
            },
            // Short for the commands that never end, ample for the others.
            std::chrono::steady_clock::now() + (c.late ? std::chrono::milliseconds(500) : std::chrono::seconds(30)));
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.timedOut, c.late) << r.error;
        if (c.late) {
            EXPECT_EQ(r.error, "sh: still running at the scrape's deadline; its process group was killed");
        }
        const pid_t pgid = std::atoi(out.c_str());
        ASSERT_GT(pgid, 0);
        EXPECT_FALSE(groupLeft(pgid));
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(StreamCommandUntil, ExitStatusOfACommandThatEndsInTime)
{
    const CommandResult r = StreamCommandUntil(
        "sh", {"-c", "exit 3"}, [](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.error, "exit status 3");
}

// The process's descriptors all used up while the object lives.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Well above what the test process holds, far below the usual limit.
        const rlimit few{256, saved_.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &few);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
    }
    ~NoDescriptorsLeft()
    {
        for (int fd : held_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft &) = delete;
    NoDescriptorsLeft &operator=(const NoDescriptorsLeft &) = delete;

private:
    rlimit saved_{};
    std::vector<int> held_;
};

// A command that cannot start for want of the exporter's own resources
// fails the scrape with a reason, and is no command failure (which would
// end the process); the next command runs.
TEST(StreamCommandUntil, WantOfTheExportersOwnResourcesFailsTheScrape)
{
    struct Case {
        const char *what;
        void (*without)(const std::function<void()> &attempt);  // runs attempt with the resource gone
        const char *reason;
    };
    const Case cases[] = {
        {"no descriptor for the pipe",
         [](const std::function<void()> &attempt) {
             NoDescriptorsLeft none;
             attempt();
         },
         "sh: cannot create pipe: Too many open files"},
        // Every allocation of the thread that starts commands.
        {"no memory to start it",
         [](const std::function<void()> &attempt) {
             test::OtherThreadsOutOfMemory none;
             attempt();
         },
         "exec: \"sh\": Cannot allocate memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Looked at once the resource is back: the undefined-behaviour
        // sanitizer checks a call on the exception through a pipe of its own.
        std::exception_ptr thrown;
        c.without([&] {
            try {
                StreamCommandUntil(
                    "sh", {"-c", "echo never"}, [](std::string_view) {},
                    std::chrono::steady_clock::now() + std::chrono::seconds(30));
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        ASSERT_TRUE(thrown);
        try {
            std::rethrow_exception(thrown);
        } catch (const ScrapeUnavailable &e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        // With the resource again, the same command runs.
        EXPECT_EQ(RunCommand("sh", {"-c", "echo again"}).output, "again\n");
    }
}

}  // namespace
}  // namespace qel
