// Sending a job file over a connected socket.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/batch_error.h"
#include "vorn/batchutil.h"

namespace {

// Both ends of a local stream socket, closed at the end of the test.
struct SocketPair {
    // A descriptor of -1 marks an end that is not open, and the destructor skips it.
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    // Storing -1 keeps the destructor from closing the same number twice, by which time it could
    // belong to another file. Closing one end also lets a read on the other reach end of stream.
    void closeEnd(int i)
    {
        close(fd[i]);
        fd[i] = -1;
    }
};

// Everything the reading end receives until the writer closes.
std::string drain(int fd)
{
    std::string got;
    char buf[65536];
    // The loop stops on 0, the end of the stream, and on -1. While the peer stays open it blocks,
    // so callers close the writing end first or drain from another thread.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST(SndJobFile, LengthWordThenBytes)
{
    struct Case {
        std::string file;
        std::string wire;
    };
    // The length word is big-endian: 258 is 0x102, sent as 0, 0, 1, 2. The expected texts pass an
    // explicit size because they contain zero bytes.
    for (const Case &c : {Case{"hello", std::string("\0\0\0\5hello", 9)}, Case{"", std::string("\0\0\0\0", 4)},
                          Case{std::string(258, 'x'), std::string("\0\0\1\2", 4) + std::string(258, 'x')}}) {
        SocketPair sp;
        std::string file = c.file;
        // An empty file has length 0 and a null pointer, a pair that must be accepted.
        lenData jf{static_cast<int>(file.size()), file.empty() ? nullptr : file.data()};
        EXPECT_EQ(sndJobFile_(sp.fd[0], &jf), 0);
        sp.closeEnd(0);
        EXPECT_EQ(drain(sp.fd[1]), c.wire);
    }
}

TEST(SndJobFile, FileLargerThanSocketBuffer)
{
    SocketPair sp;
    std::string file(4 << 20, '\0');
    // The pattern repeats only after 256 bytes, so a chunk lost or resent at another offset shows
    // up in the comparison.
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7);
    std::string got;
    // The sender blocks once the socket buffer is full, so another thread has to read meanwhile.
    // Its end must be closed before the join, or drain would keep waiting.
    std::thread reader([&] { got = drain(sp.fd[1]); });
    lenData jf{static_cast<int>(file.size()), file.data()};
    const int rc = sndJobFile_(sp.fd[0], &jf);
    sp.closeEnd(0);
    reader.join();
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.size(), file.size() + 4);
    EXPECT_EQ(got.substr(0, 4), std::string("\0\x40\0\0", 4));
    EXPECT_TRUE(got.compare(4, std::string::npos, file) == 0);
}

TEST(SndJobFile, FailedWriteSetsSystemCallError)
{
    SocketPair sp;
    sp.closeEnd(1);
    char data[] = "job";
    lenData jf{3, data};
    vnserrno = 0;
    EXPECT_EQ(sndJobFile_(sp.fd[0], &jf), -1);
    EXPECT_EQ(vnserrno, SE_SYS_CALL);
    EXPECT_STREQ(vnSErrMsg[51], "Failed in a system call");
}

TEST(SndJobFile, RefusesImpossibleLength)
{
    SocketPair sp;
    char data[] = "job";
    lenData negative{-1, data};
    vnserrno = 0;
    EXPECT_EQ(sndJobFile_(sp.fd[0], &negative), -1);
    EXPECT_EQ(vnserrno, SE_SYS_CALL);
    lenData missing{3, nullptr};
    EXPECT_EQ(sndJobFile_(sp.fd[0], &missing), -1);
    EXPECT_EQ(sndJobFile_(sp.fd[0], nullptr), -1);
    // Nothing may have been written by the three refused calls, not even a length word.
    sp.closeEnd(0);
    EXPECT_EQ(drain(sp.fd[1]), "");
}

}  // namespace
