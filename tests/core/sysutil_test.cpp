// Bind with port retry, uptime, finding a process by name and reading a
// password from a terminal with echo off.
#include "core/util.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/support/tempdir.h"

namespace {

// A bind that fails with failErrno for its first failures calls and records
// the port of every call.
struct FakeBind {
    // How many calls fail, counted from the first; later calls succeed.
    int failures = 0;
    int failErrno = EADDRINUSE;
    std::vector<unsigned> ports;
};
FakeBind fakeBind;

int fakeBindCall(int, const sockaddr *addr, socklen_t)
{
    fakeBind.ports.push_back(ntohs(reinterpret_cast<const sockaddr_in *>(addr)->sin_port));
    // The port is recorded first, so the size is the number of this call: with failures at 3,
    // calls 1 to 3 fail and call 4 succeeds.
    if (static_cast<int>(fakeBind.ports.size()) <= fakeBind.failures) {
        errno = fakeBind.failErrno;
        return -1;
    }
    return 0;
}

sockaddr_in loopback(unsigned port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

class BindRetry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake is one global object, so ports and settings left by the previous test must be
        // cleared.
        fakeBind = FakeBind{};
        vorn::bindCall = fakeBindCall;
        // Log messages go to standard error, where StderrCapture can pick them up.
        log_dest = vorn::LOG_DEST_STDERR;
        logmask = 0xff;
    }
    // Descriptor 3 is a mere number here, since the fake ignores its first argument.
    int bind(sockaddr_in &a) { return Bind_(3, reinterpret_cast<sockaddr *>(&a), sizeof a); }
};

TEST_F(BindRetry, FixedPortBindsOnce)
{
    // A second try would succeed, so the -1 and the single recorded port show that a port the
    // caller named is not retried, even when it is in use.
    fakeBind.failures = 1;
    sockaddr_in a = loopback(5000);
    EXPECT_EQ(bind(a), -1);
    EXPECT_EQ(fakeBind.ports, std::vector<unsigned>{5000});
}

TEST_F(BindRetry, AnyPortRetriesUnreservedPortsUntilBound)
{
    // Expected calls: port 0, then a chosen port, its successor, and the successor of that, which
    // binds.
    fakeBind.failures = 3;
    sockaddr_in a = loopback(0);
    vorn::test::StderrCapture err;
    EXPECT_EQ(bind(a), 0);
    ASSERT_EQ(fakeBind.ports.size(), 4u);
    EXPECT_EQ(fakeBind.ports[0], 0u);
    const unsigned first = fakeBind.ports[1];
    EXPECT_GE(first, 1024u);
    // After 65535 the search goes on at 1024, the lowest unreserved port.
    EXPECT_EQ(fakeBind.ports[2], first == 65535 ? 1024 : first + 1);
    const std::string text = err.text();
    EXPECT_NE(text.find("Bind_: retry <1> times, port <" + std::to_string(first) + "> will be bound"),
              std::string::npos);
    EXPECT_NE(text.find("Bind_: retry <3> times"), std::string::npos);
    EXPECT_EQ(text.find("retry <4>"), std::string::npos);
}

TEST_F(BindRetry, GivesUpAfterHundredTries)
{
    // More failures than Bind_ has tries, so its own limit ends the loop: one call with port 0 and
    // 99 retries make 100.
    fakeBind.failures = 1000;
    sockaddr_in a = loopback(0);
    vorn::test::StderrCapture err;
    EXPECT_EQ(bind(a), -1);
    ASSERT_EQ(fakeBind.ports.size(), 100u);
    for (std::size_t i = 1; i < fakeBind.ports.size(); ++i) {
        EXPECT_GE(fakeBind.ports[i], 1024u);
        // The step from port 0 to the first chosen port is no increment, and neither is the wrap
        // after 65535, so both are left out.
        if (i > 1 && fakeBind.ports[i - 1] != 65535) {
            EXPECT_EQ(fakeBind.ports[i], fakeBind.ports[i - 1] + 1);
        }
    }
    const std::string text = err.text();
    EXPECT_NE(text.find("Bind_: retry <99> times"), std::string::npos);
    EXPECT_NE(text.find(std::string("Bind_: bind(100) failed, ") + std::strerror(EADDRINUSE) + "."),
              std::string::npos);
}

TEST_F(BindRetry, OtherErrorsEndAtOnce)
{
    fakeBind.failures = 5;
    // Only an address in use is worth another port; a refused permission ends the search after the
    // first call.
    fakeBind.failErrno = EACCES;
    sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(a), -1);
    EXPECT_EQ(fakeBind.ports.size(), 1u);
}

TEST(Bind, BindsRealSocket)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(Bind_(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(fd);
}

TEST(HostUptime, GivesBootBeforeNow)
{
    EXPECT_GT(host_uptime(), 0);
    time_t boot = 0;
    ASSERT_EQ(getBootTime(&boot), 0);
    EXPECT_LE(boot, std::time(nullptr));
    EXPECT_GT(boot, 0);
}

TEST(ProcessIdbyName, FindsChildByItsFirstArgument)
{
    // The process id in the name keeps a second run of the tests on the same host from being found
    // instead.
    const std::string unique = "vorn-probe-" + std::to_string(getpid()) + "-sleeper";
    // Zero means that no process has the name, which must hold before the child exists.
    EXPECT_EQ(processIdbyName(unique.c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The unique name is passed as argument zero while /bin/sleep is what runs. The 30 seconds
        // bound the child's life should the test die before killing it.
        execl("/bin/sleep", unique.c_str(), "30", static_cast<char *>(nullptr));
        // _exit skips the exit handlers and the stdio buffers that the child inherited from the
        // test program.
        _exit(127);
    }
    int found = 0;
    // The child carries the test's own command line until its exec.
    for (int i = 0; i < 1000 && found == 0; ++i) {
        found = processIdbyName(unique.c_str());
        if (found == 0)
            usleep(10000);
    }
    // The child is killed and reaped before the check, so a failed expectation leaves no process
    // behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(found, child);
}

// Runs readPassword twice in a child whose standard input is a pty slave, and
// reports what it read through a pipe.
class ReadPassword : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pipe(results), 0);
    }
    void TearDown() override
    {
        close(master);
        close(results[0]);
    }

    void startChild(std::size_t size)
    {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(master);
            close(results[0]);
            // readPassword takes no descriptor and reads standard input, so the terminal is put
            // there.
            dup2(slave, 0);
            std::vector<char> buf(size);
            // The second call shows that the first one leaves the next word of the same line to be
            // read.
            for (int i = 0; i < 2; ++i) {
                const int rc = readPassword(buf.data(), buf.size());
                const std::string line = std::to_string(rc) + ":" + buf.data() + "\n";
                if (write(results[1], line.data(), line.size()) < 0)
                    _exit(2);
            }
            _exit(0);
        }
        close(slave);
        // The parent must give up its write end, or the read loop in finish() would never see the
        // end of the pipe.
        close(results[1]);
    }

    bool echoOn()
    {
        termios t{};
        // Both ends of a pty share one set of terminal settings on Linux, so the parent sees here
        // what the child changed on the slave.
        tcgetattr(master, &t);
        return (t.c_lflag & ECHO) != 0;
    }

    std::string finish()
    {
        std::string out;
        char buf[256];
        ssize_t n;
        // The loop ends when the child exits and its write end closes; only then is the child
        // reaped.
        while ((n = read(results[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return out;
    }

    // What the terminal sent back to the master side (the echo, if any).
    std::string echoed()
    {
        std::string out;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        // A timeout of zero takes what has already arrived and never waits for more.
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    int master = -1;
    int slave = -1;
    int results[2] = {-1, -1};
    pid_t child = -1;
};

TEST_F(ReadPassword, ReadsWordsWithEchoOffAndRestoresIt)
{
    ASSERT_TRUE(echoOn());
    startChild(64);
    // Wait until the child has turned echo off before typing.
    for (int i = 0; i < 2000 && echoOn(); ++i)
        usleep(5000);
    ASSERT_FALSE(echoOn());
    // The leading blanks are skipped and the blank in the middle ends the first word, so the two
    // calls return "s3cr%t" and "other".
    const std::string typed = "  s3cr%t other\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(finish(), "0:s3cr%t\n0:other\n");
    // finish() has waited for the child, so both calls are over and the echo setting seen here is
    // the final one.
    EXPECT_TRUE(echoOn());
    EXPECT_EQ(echoed().find("s3cr"), std::string::npos);
}

TEST_F(ReadPassword, KeepsAtMostSizeMinusOneAndDropsTheRestOfTheWord)
{
    // Four bytes hold three characters and the terminator: "abc" is kept, "defgh" is dropped, and
    // the second call starts at "xyz".
    startChild(4);
    for (int i = 0; i < 2000 && echoOn(); ++i)
        usleep(5000);
    const std::string typed = "abcdefgh xyz\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(finish(), "0:abc\n0:xyz\n");
}

TEST(ReadPasswordNoTerminal, FailsWhenStandardInputIsNoTerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Standard input belongs to the whole test program, so it is saved and put back. The pipe in
    // its place is readable but no terminal.
    const int saved = dup(0);
    dup2(fds[0], 0);
    char buf[8] = "x";
    EXPECT_EQ(readPassword(buf, sizeof buf), -1);
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
