// The exporter's log lines arrive whole on a standard error that takes them
// a piece at a time or is interrupted, and a standard error that takes
// nothing holds no caller.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logging.h"
#include "support/exporter_process.h"

namespace qel {
namespace {

using test::ReadFile;
using test::WaitUntil;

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
    const std::string note = " log lines dropped: standard error did not take them\n";
    int dropped = 0;
    for (size_t at = got.find(note); at != std::string::npos; at = got.find(note, at + note.size()))
        dropped += std::atoi(got.c_str() + got.rfind(' ', at - 1) + 1);
    EXPECT_GT(dropped, 0);
    int arrived = 0;
    for (size_t at = got.find(line); at != std::string::npos; at = got.find(line, at + line.size()))
        ++arrived;
    EXPECT_EQ(arrived + dropped, total);
}

}  // namespace
}  // namespace qel
