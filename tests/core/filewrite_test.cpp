// The checked writer and the removal of dead writers' temporary files: which
// names count as a temporary file of a stem, and which files go.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filewrite.h"
#include "core/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using vorn::test::TempDir;
using vorn::test::writeFile;

TEST(FileWrite, TempNamesOfAStem)
{
    struct Case {
        const char *name;
        const char *stem;
        bool temp;
    };
    const Case cases[] = {
        {".vn.yaml.AbC123", ".vn.yaml", true},
        {".vn.yaml.zzzzzz", ".vn.yaml", true},
        {".vn.yaml.000000", ".vn.yaml", true},
        {"vnnv.out.Q1w2E3", "vnnv.out", true},
        {".vn.yaml.AbC12", ".vn.yaml", false},     // five letters
        {".vn.yaml.AbC1234", ".vn.yaml", false},   // seven
        {".vn.yaml.AbC-23", ".vn.yaml", false},    // not a letter or digit
        {".vn.yaml.AbC.23", ".vn.yaml", false},
        {".vn.yaml_AbC123", ".vn.yaml", false},    // no dot before the letters
        {"vn.yaml.AbC123", ".vn.yaml", false},     // the stem's dot missing
        {"x.vn.yaml.AbC123", ".vn.yaml", false},   // more before the stem
        {".vn.yaml.x.AbC123", ".vn.yaml", false},  // more after it
        {".queue.yaml.AbC123", ".vn.yaml", false},
        {".vn.yaml", ".vn.yaml", false},
        {"", ".vn.yaml", false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(vorn::isTempName(tc.name, tc.stem), tc.temp);
    }
}

TEST(FileWrite, TempFilesOfAnotherUserStayWhenOwnOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    TempDir dir;
    writeFile(dir.file("cache.AbC123"), "x");
    ASSERT_EQ(chown(dir.file("cache.AbC123").c_str(), 12345, 12345), 0);
    const std::time_t old = std::time(nullptr) - 120;
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("cache.AbC123").c_str(), times, 0), 0);
    EXPECT_EQ(vorn::removeTempFiles(dir.path(), "cache", 60, true), 0);
    EXPECT_TRUE(fs::exists(dir.file("cache.AbC123")));
    EXPECT_EQ(vorn::removeTempFiles(dir.path(), "cache", 60, false), 1);
}

// A write past the file size limit fails with its reason, whatever part of
// the text went out before it.
TEST(FileWrite, WriteAllReportsAWriteThatFails)
{
    TempDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = vorn::writeAll(fd, std::string(100, 'x'));
        _exit(!ok && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fs::file_size(dir.file("f")), 10u);
}

}  // namespace
