// The link-proof replacement of a file in a shared directory: a full disk
// leaves the old file, and the temporary files of replacements that died are
// removed once they are a minute old.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/filewrite.h"
#include "core/support/tempdir.h"
#include "exec/safefile.h"

namespace {

namespace fs = std::filesystem;
using vorn::test::readFile;
using vorn::test::TempDir;
using vorn::test::writeFile;

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the access and change times of path (not through a link) seconds
// back.
void ageBy(const std::string &path, std::time_t seconds)
{
    const std::time_t when = std::time(nullptr) - seconds;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A replacement that cannot write every byte (the file size limit of its
// process, as on a full disk) fails and leaves the old file and no
// temporary file.
TEST(SafeFile, FullDiskLeavesTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("cache");
    writeFile(path, "old\n");
    const std::string content(100, 'n');
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {content.size() - 1, content.size() - 1};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(vorn::replaceFile(path, content) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replacement did not fail";
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"cache"});
}

// What a replacement that died before its rename leaves ("cache.XXXXXX",
// a minute old) goes at the next replacement; a younger one may be a running
// replacement's and stays, as do names that only look alike, directories
// and links.
TEST(SafeFile, DeadTemporaryFilesGoOnceAMinuteOld)
{
    TempDir dir;
    const std::string path = dir.file("cache");
    writeFile(path, "old\n");
    struct Entry {
        const char *name;
        std::time_t age;
        char kind;  // 'f' file, 'd' directory, 'l' link
        bool goes;
    };
    const Entry entries[] = {
        {"cache.AbC123", 3600, 'f', true},
        {"cache.q1W2e3", 61, 'f', true},
        {"cache.YoUng1", 5, 'f', false},
        {"cache.AbC12", 3600, 'f', false},
        {"cache.AbC1234", 3600, 'f', false},
        {"cache.Ab_123", 3600, 'f', false},
        {"other.AbC123", 3600, 'f', false},
        {".cache.AbC123", 3600, 'f', false},
        {"cache.DiR123", 3600, 'd', false},
        {"cache.LiNk12", 3600, 'l', false},
    };
    for (const Entry &e : entries) {
        if (e.kind == 'f')
            writeFile(dir.file(e.name), "dead\n");
        else if (e.kind == 'd')
            fs::create_directory(dir.file(e.name));
        else
            fs::create_symlink("cache", dir.file(e.name));
        ageBy(dir.file(e.name), e.age);
    }
    ASSERT_TRUE(vorn::replaceFile(path, "new\n"));
    EXPECT_EQ(readFile(path), "new\n");
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::symlink_status(dir.file(e.name)).type() == fs::file_type::not_found, e.goes);
    }
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The new file is on disk before its rename, and the rename is on disk (its
// directory synced) before the replacement reports success.
TEST(SafeFile, ReplacementSyncsFileThenRenamesThenSyncsDirectory)
{
    static std::vector<std::pair<vorn::ReplaceStep, std::string>> steps;
    steps.clear();
    TempDir dir;
    const std::string path = dir.file("cache");
    writeFile(path, "old\n");
    vorn::replaceStepHook = [](vorn::ReplaceStep step, const char *at) {
        steps.emplace_back(step, at);
    };
    const bool replaced = vorn::replaceFile(path, "new\n");
    vorn::replaceStepHook = nullptr;
    ASSERT_TRUE(replaced);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].first, vorn::ReplaceStep::FileSynced);
    EXPECT_EQ(vorn::dirOf(steps[0].second), dir.path());
    EXPECT_EQ(steps[1], std::pair(vorn::ReplaceStep::Renamed, path));
    EXPECT_EQ(steps[2], std::pair(vorn::ReplaceStep::DirSynced, dir.path()));
}

}  // namespace
