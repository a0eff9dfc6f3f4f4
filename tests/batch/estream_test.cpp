/*
 * Each test writes the bytes of a snapshot by hand into a temporary stream directory and reads
 * them back through readEstream, checking the count returned, vnserrno, the header and the body.
 * The fixture has to run vnInit on its vn.yaml before the first read, because that configuration
 * names the stream directory. The descriptor from the first read also leads to the message after
 * it, so the test with two messages keeps it for readEstreamNext, while the other reads let the
 * helper close it.
 */
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "batch/schedconn.h"
#include "batch/support/schedsim.h"
#include "core/support/tempdir.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

namespace {

using vorn::test::TempDir;
using vorn::test::writeFile;

// The length is whatever the caller claims and is not compared with a body, so a case can announce
// more than it writes. header(0, 4) gives 16 bytes, the second word being 00 00 00 04; the version
// fills the upper half of the third.
std::string header(int opCode, uint32_t length)
{
    uint32_t w[4] = {htonl(static_cast<uint32_t>(opCode)), htonl(length), htonl(10253u << 16), 0};
    return std::string(reinterpret_cast<char *>(w), sizeof w);
}

// A configuration directory whose vn.yaml points the snapshots at stream.
class Estream : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(env_.file("vn.yaml"), "cluster:\n  administrators: [vadmin]\n  hosts:\n    - name: h1\n"
                                        "queues:\n  - name: q\n    priority: 1\n"
                                        "general:\n  default_queue: q\n  estream_dir: " +
                                            stream_.path() + "\n");
        vorn::test::batchTestEnvironment(env_, 0);
        ASSERT_EQ(vnInit("test"), 0);
    }

    // Reads the first message of name: its result, vnserrno and body.
    int read(const char *name, std::string *body = nullptr, VNHeader *hdr = nullptr, int *fdOut = nullptr)
    {
        char *buf = nullptr;
        VNHeader h{};
        int fd = -1;
        // No case expects -1, so a 0 found afterwards was set by the call.
        vnserrno = -1;
        int cc = readEstream(name, &buf, &h, &fd);
        if (body != nullptr && buf != nullptr && cc > 0)
            body->assign(buf, static_cast<size_t>(cc));
        if (hdr != nullptr)
            *hdr = h;
        // The body belongs to the caller; free accepts the null left by a read that returned none.
        free(buf);
        // A caller that passes fdOut takes over the descriptor and has to close it.
        if (fdOut != nullptr)
            *fdOut = fd;
        else if (fd >= 0)
            close(fd);
        return cc;
    }

    TempDir env_;
    TempDir stream_;
};

TEST_F(Estream, CompleteSnapshotWithTwoMessages)
{
    writeFile(stream_.file("hosts.bin"), header(0, 4) + "abcd" + header(23, 0));
    std::string body;
    VNHeader hdr{};
    int fd = -1;
    EXPECT_EQ(read("hosts.bin", &body, &hdr, &fd), 4);
    EXPECT_EQ(vnserrno, 0);
    EXPECT_EQ(body, "abcd");
    EXPECT_EQ(hdr.version, 10253);
    char *next = nullptr;
    EXPECT_EQ(readEstreamNext(&next, &hdr, fd), 0);
    EXPECT_EQ(hdr.opCode, 23);
    EXPECT_EQ(next, nullptr);
    // Nothing follows the second message, and the end of the file is reported like a damaged
    // message.
    EXPECT_EQ(readEstreamNext(&next, &hdr, fd), -1);
    EXPECT_EQ(vnserrno, SE_XDR);
    close(fd);
}

TEST_F(Estream, FaultySnapshots)
{
    struct Case {
        const char *name;
        std::string bytes;
        int serrno;
    };
    // The two oversized lengths stand before a short body or none, yet give 57 and not the 58 of a
    // truncated one: the limit is applied before the body is read. 16777217 is 16 MiB plus one,
    // and adding one to 0xffffffff in 32 bits gives 0.
    const Case cases[] = {
        {"shorter than a header", header(0, 4).substr(0, 15), 58},
        {"truncated body", header(0, 8) + "abcd", 58},
        {"length above 16 MiB", header(0, 16777217) + "abcd", 57},
        {"length that would wrap", header(0, 0xffffffffu), 57},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(stream_.file("queues.bin"), c.bytes);
        EXPECT_EQ(read("queues.bin"), -1);
        EXPECT_EQ(vnserrno, c.serrno);
    }
    // A body of exactly 16 MiB is still a snapshot.
    writeFile(stream_.file("queues.bin"), header(0, 16777216) + std::string(16777216, 'x'));
    EXPECT_EQ(read("queues.bin"), 16777216);
}

TEST_F(Estream, OnlyRegularFilesThatExist)
{
    EXPECT_EQ(read("ugroups.bin"), -1);
    EXPECT_EQ(vnserrno, SE_CONN_NONEXIST);

    writeFile(stream_.file("target"), header(0, 0));
    // The target is a valid snapshot, so the link itself is what gets refused.
    ASSERT_EQ(symlink(stream_.file("target").c_str(), stream_.file("ugroups.bin").c_str()), 0);
    EXPECT_EQ(read("ugroups.bin"), -1);
    EXPECT_EQ(vnserrno, SE_XDR);

    ASSERT_EQ(mkdir(stream_.file("hosts.bin").c_str(), 0700), 0);
    EXPECT_EQ(read("hosts.bin"), -1);
    EXPECT_EQ(vnserrno, SE_XDR);

    EXPECT_EQ(read(std::string(4100, 'n').c_str()), -1);
    EXPECT_EQ(vnserrno, SE_CONN_NONEXIST);
}

}  // namespace
