// Opening the log: mask names, the file per application and host with its
// safe open and modes, the fallbacks, ownership and the debug classes.
#include "core/log.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vorn/hostcache.h"
#include "core/support/fakesyslog.h"
#include "core/support/tempdir.h"

namespace {

using vorn::test::readFile;
using vorn::test::TempDir;

// Uses lstat, so a link counts as existing even when its target does not.
bool exists(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// Opens the log through vnOpenLog, with dir as the requested directory and tmp as the one to fall
// back to. Each test has its own tmp while the library settles on a temporary directory once per
// process, so tests that look into tmp need a process of their own.
class LogOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        // The library's temporary directory is chosen once per process.
        setenv("TMPDIR", tmp.path().c_str(), 1);
        // A value inherited from the environment must not name a temporary directory other than
        // tmp.
        unsetenv("VN_TMPDIR");
        sys = &vorn::test::installFakeSysLog();
        vorn::test::installFakeClock(1797415200);
        // Checked before the assignment, because a std::string must not be made from a null
        // pointer.
        ASSERT_NE(vnGetHostName(), nullptr);
        host = vnGetHostName();
    }

    // The name vnOpenLog is expected to build: ident, host and "log" joined by dots, with the
    // ident uncut.
    std::string fileIn(const TempDir &d, const std::string &ident) const
    {
        return d.file(ident + "." + host + ".log");
    }

    TempDir dir;
    TempDir tmp;
    std::string host;
    vorn::test::FakeSysLog *sys = nullptr;
};

struct MaskCase {
    // May be null, which stands for no mask name given.
    const char *name;
    int mask;
};

class LogOpenMask : public LogOpen, public ::testing::WithParamInterface<MaskCase> {};

// With the third argument set the log goes to standard error even though a usable directory is
// given, and no file is made. An unknown name changes the mask without a word here, unlike on the
// file and the system log.
TEST_P(LogOpenMask, TurnsNameIntoMaskSilentlyOnStandardError)
{
    vorn::test::StderrCapture err;
    vnOpenLog("app", dir.path().c_str(), 1, GetParam().name);
    EXPECT_EQ(logmask, GetParam().mask);
    EXPECT_EQ(log_dest, vorn::LOG_DEST_STDERR);
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(exists(fileIn(dir, "app")));
}

// A name allows its own level and all more urgent ones: LOG_ERR is 3, so bits 0 to 3 give 0xf. No
// name gives 0x7f, up to LOG_INFO. A name that is not known, which includes lower case and the
// empty string, gives 0x1f, up to LOG_WARNING.
INSTANTIATE_TEST_SUITE_P(Table, LogOpenMask,
                         ::testing::Values(MaskCase{nullptr, 0x7f}, MaskCase{"LOG_EMERG", 0x1},
                                           MaskCase{"LOG_ERR", 0xf}, MaskCase{"LOG_DEBUG", 0xff},
                                           MaskCase{"LOG_DEBUG2", 0x3ff},
                                           MaskCase{"LOG_DEBUG3", 0x7ff},
                                           MaskCase{"log_err", 0x1f}, MaskCase{"", 0x1f},
                                           MaskCase{"LOG_DEBUG4", 0x1f}));

TEST_F(LogOpen, StandardErrorGetsEveryLineOfTheMask)
{
    // The mask becomes 0x3ff, bits 0 to 9, so level 9 passes and LOG_DEBUG3, level 10, does not.
    vnOpenLog("app", dir.path().c_str(), 1, "LOG_DEBUG2");
    vorn::test::StderrCapture err;
    vnSysLog(LOG_DEBUG2, "nine");
    vnSysLog(LOG_DEBUG3, "ten");
    const std::string text = err.text();
    EXPECT_NE(text.find(" D2 10.25.0 "), std::string::npos);
    EXPECT_NE(text.find("nine"), std::string::npos);
    EXPECT_EQ(text.find("ten"), std::string::npos);
    EXPECT_FALSE(exists(fileIn(dir, "app")));
}

struct ModeCase {
    const char *ident;
    const char *mask;
    mode_t mode;
};

class LogOpenFile : public LogOpen, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LogOpenFile, CreatesFilePerApplicationAndHostWithItsMode)
{
    const ModeCase &c = GetParam();
    // This umask would turn a requested 0644 or 0666 into 0600, so the exact modes below show that
    // they are set whatever the umask.
    umask(077);
    vnOpenLog(c.ident, dir.path().c_str(), 0, c.mask);
    const std::string path = fileIn(dir, c.ident);
    EXPECT_EQ(std::string(logfile), path);
    EXPECT_EQ(log_dest, vorn::LOG_DEST_FILE);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);

    vnSysLog(LOG_ERR, "into the file");
    EXPECT_NE(readFile(path).find(" E 10.25.0 " + std::to_string(getpid()) + " into the file\n"),
              std::string::npos);
    EXPECT_TRUE(sys->sent.empty());
}

// The file is writable for everyone when the ident is "vnexe" or the mask takes in debug levels;
// otherwise it is 0644, also without a mask name.
INSTANTIATE_TEST_SUITE_P(Table, LogOpenFile,
                         ::testing::Values(ModeCase{"app", "LOG_INFO", 0644},
                                           ModeCase{"app", nullptr, 0644},
                                           ModeCase{"vnexe", "LOG_ERR", 0666},
                                           ModeCase{"app", "LOG_DEBUG", 0666},
                                           ModeCase{"app", "LOG_DEBUG3", 0666},
                                           ModeCase{"app", "LOG_WARNING", 0644}));

TEST_F(LogOpen, AppendsToExistingFile)
{
    vorn::test::writeFile(fileIn(dir, "app"), "earlier line\n");
    vnOpenLog("app", dir.path().c_str(), 0, "LOG_ERR");
    vnSysLog(LOG_ERR, "later line");
    const std::string text = readFile(fileIn(dir, "app"));
    // A search backwards from position 0 can only match at the start, so this asks whether the
    // text begins with the earlier line.
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find("later line"), std::string::npos);
}

// The complaint is an ordinary LOG_ERR line written once the destination is known, and the default
// mask 0x1f lets it through.
TEST_F(LogOpen, ReportsInvalidMaskInTheFile)
{
    vnOpenLog("app", dir.path().c_str(), 0, "LOG_LOUD");
    EXPECT_EQ(logmask, 0x1f);
    EXPECT_NE(readFile(fileIn(dir, "app"))
                  .find(" E 10.25.0 " + std::to_string(getpid()) +
                        " Invalid log mask LOG_LOUD defined, default to LOG_WARNING\n"),
              std::string::npos);
}

TEST_F(LogOpen, ReportsInvalidMaskToTheSystemLog)
{
    // The bad name holds a printf directive, which must come out as plain text; it may only be
    // passed as an argument and never become part of the format.
    vnOpenLog("app", nullptr, 0, "100%s");
    ASSERT_EQ(sys->sent.size(), 1u);
    EXPECT_EQ(sys->sent[0].priority, LOG_ERR);
    EXPECT_EQ(sys->sent[0].text, "Invalid log mask 100%s defined, default to LOG_WARNING");
}

// The system log's ident is cut to nine characters, "qel-expor", while the file name keeps all
// twelve.
TEST_F(LogOpen, LongIdentIsCutForSystemLogOnly)
{
    vnOpenLog("qel-exporter", dir.path().c_str(), 0, nullptr);
    EXPECT_STREQ(logident, "qel-expor");
    EXPECT_TRUE(exists(fileIn(dir, "qel-exporter")));

    // Reopening without a directory moves the log to the system log, clears the file name and
    // hands the system log the new mask as well.
    vnOpenLog("qel-exporter", nullptr, 0, "LOG_INFO");
    EXPECT_EQ(log_dest, vorn::LOG_DEST_SYSLOG);
    EXPECT_STREQ(logfile, "");
    ASSERT_FALSE(sys->openedIdents.empty());
    EXPECT_EQ(sys->openedIdents.back(), "qel-expor");
    ASSERT_FALSE(sys->masksSet.empty());
    EXPECT_EQ(sys->masksSet.back(), 0x7f);
    vnSysLog(LOG_INFO, "to the system log");
    ASSERT_EQ(sys->sent.size(), 1u);
    EXPECT_EQ(sys->sent[0].text, "to the system log");
}

TEST_F(LogOpen, KeepsItsOwnCopyOfIdent)
{
    std::string ident = "app";
    vnOpenLog(ident.c_str(), nullptr, 0, nullptr);
    // A stored pointer would now show the new text, or point to freed memory.
    ident = "changed";
    EXPECT_STREQ(logident, "app");
}

TEST_F(LogOpen, MissingDirectoryFallsBackToTemporaryDirectory)
{
    const std::string missing = dir.file("no-such-dir");
    vnOpenLog("app", missing.c_str(), 0, "LOG_INFO");
    EXPECT_EQ(std::string(logfile), fileIn(tmp, "app"));
    EXPECT_EQ(log_dest, vorn::LOG_DEST_FILE);
    vnSysLog(LOG_INFO, "in the temporary directory");
    EXPECT_NE(readFile(fileIn(tmp, "app")).find("in the temporary directory"), std::string::npos);
}

enum class Planted { Symlink, HardLink };

class LogOpenRefused : public LogOpen, public ::testing::WithParamInterface<Planted> {};

// Unlike a missing directory, a directory whose log file is refused does not lead to the temporary
// one.
TEST_P(LogOpenRefused, UnusableFileChoosesSystemLogNotTemporaryDirectory)
{
    const std::string target = dir.file("target");
    vorn::test::writeFile(target, "keep\n");
    // The LOG_DEBUG mask used below would give the log file mode 0666, so a mode set through the
    // link would show against this 0600.
    chmod(target.c_str(), 0600);
    const std::string path = fileIn(dir, "app");
    if (GetParam() == Planted::Symlink)
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    else
        ASSERT_EQ(link(target.c_str(), path.c_str()), 0);

    vnOpenLog("app", dir.path().c_str(), 0, "LOG_DEBUG");
    EXPECT_EQ(log_dest, vorn::LOG_DEST_SYSLOG);
    EXPECT_STREQ(logfile, "");
    EXPECT_FALSE(exists(fileIn(tmp, "app")));
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "mode set through the link";
    vnSysLog(LOG_ERR, "not into the link");
    EXPECT_EQ(readFile(target), "keep\n");
    // Exactly the one line: the opening itself sent nothing there.
    ASSERT_EQ(sys->sent.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, LogOpenRefused,
                         ::testing::Values(Planted::Symlink, Planted::HardLink));

// The temporary directory is everyone's: a file waiting there under the log's
// name is taken only when it is a regular file of the effective user's own.
// Anything else sends the lines to standard error and leaves it untouched.
struct TempPlant {
    const char *name;
    // Puts something under the log's name before the log is opened. The second argument is an
    // empty file of our own for links to point to.
    std::function<void(const std::string &path, const std::string &target)> plant;
    // Whether the log must settle on the planted name; if not, the lines go to standard error.
    bool used;
};

class LogOpenTempFile : public LogOpen, public ::testing::WithParamInterface<TempPlant> {};

TEST_P(LogOpenTempFile, OnlyOwnRegularFileIsUsed)
{
    const TempPlant c = GetParam();
    // Only root can give a file to someone else.
    if (std::string(c.name) == "OtherUsersFile" && geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's file";
    const std::string target = tmp.file("target");
    vorn::test::writeFile(target, "");
    const std::string path = fileIn(tmp, "app");
    c.plant(path, target);
    vorn::test::StderrCapture err;
    // The missing directory is what sends the log to the temporary one.
    vnOpenLog("app", dir.file("missing").c_str(), 0, nullptr);
    vnSysLog(LOG_ERR, "where does this go");
    if (c.used) {
        EXPECT_EQ(log_dest, vorn::LOG_DEST_FILE);
        EXPECT_EQ(std::string(logfile), path);
        EXPECT_NE(readFile(path).find("where does this go"), std::string::npos);
        EXPECT_EQ(err.text(), "");
        return;
    }
    EXPECT_EQ(log_dest, vorn::LOG_DEST_STDERR);
    EXPECT_STREQ(logfile, "");
    EXPECT_NE(err.text().find("where does this go"), std::string::npos);
    EXPECT_EQ(readFile(target), "");
    struct stat st{};
    // lstat does not follow a link, and only a regular file is read here: reading a FIFO without a
    // writer would block, and the link's target was checked above.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(sys->sent.empty());
}

// Each refused row differs from an acceptable file in one point. The other user's file is regular
// and open to all, so only its owner can rule it out; the link and the FIFO are our own, so only
// their type can.
INSTANTIATE_TEST_SUITE_P(
    Plants, LogOpenTempFile,
    ::testing::Values(
        TempPlant{"Absent", [](const std::string &, const std::string &) {}, true},
        TempPlant{"OwnFile", [](const std::string &p, const std::string &) { vorn::test::writeFile(p, ""); }, true},
        TempPlant{"OtherUsersFile",
                  [](const std::string &p, const std::string &) {
                      vorn::test::writeFile(p, "");
                      ASSERT_EQ(chmod(p.c_str(), 0666), 0);
                      ASSERT_EQ(chown(p.c_str(), 4242, 4242), 0);
                  },
                  false},
        TempPlant{"Symlink",
                  [](const std::string &p, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); },
                  false},
        TempPlant{"Fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
                  false}),
    [](const ::testing::TestParamInfo<TempPlant> &info) { return info.param.name; });

// A file of another user that takes the place of ours after the open is not
// written to either.
TEST_F(LogOpen, TemporaryFileTakenOverLaterIsNotWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's file";
    vnOpenLog("app", dir.file("missing").c_str(), 0, nullptr);
    const std::string path = fileIn(tmp, "app");
    ASSERT_EQ(std::string(logfile), path);
    // From here on the name stands for a different file than the one that was opened.
    ASSERT_EQ(unlink(path.c_str()), 0);
    vorn::test::writeFile(path, "");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    // The test runs as root, whom file permissions would not stop, so the owner has to be looked
    // at again when the line is written.
    vnSysLog(LOG_ERR, "not for the other user");
    EXPECT_EQ(readFile(path), "");
}

TEST_F(LogOpen, ReopeningChangesDestination)
{
    vnOpenLog("app", dir.path().c_str(), 0, nullptr);
    ASSERT_EQ(log_dest, vorn::LOG_DEST_FILE);
    vorn::test::StderrCapture err;
    vnOpenLog("app", dir.path().c_str(), 1, nullptr);
    vnSysLog(LOG_INFO, "now on standard error");
    EXPECT_NE(err.text().find("now on standard error"), std::string::npos);
    // The file from the first opening is still there but gets none of the later lines.
    EXPECT_EQ(readFile(fileIn(dir, "app")), "");
}

// vnCloseLog_ext gives up the file name, so the next line has no file to return to and goes to the
// system log without the log being opened again.
TEST_F(LogOpen, CloseLogExtSendsLaterLinesToSystemLog)
{
    vnOpenLog("app", dir.path().c_str(), 0, nullptr);
    vnCloseLog_ext();
    vnSysLog(LOG_INFO, "after forgetting the file");
    EXPECT_EQ(readFile(fileIn(dir, "app")), "");
    ASSERT_EQ(sys->sent.size(), 1u);
    EXPECT_EQ(sys->sent[0].text, "after forgetting the file");
}

// With the file as destination there is no system log to close. The second count of exactly 1 also
// shows that opening the system log does not close it first.
TEST_F(LogOpen, CloseLogClosesOnlyTheSystemLog)
{
    vnOpenLog("app", dir.path().c_str(), 0, nullptr);
    vnCloseLog();
    EXPECT_EQ(sys->closes, 0);
    vnOpenLog("app", nullptr, 0, nullptr);
    vnCloseLog();
    EXPECT_EQ(sys->closes, 1);
}

// On standard error there is no file to give away, which counts as success; on the system log the
// same call fails.
TEST_F(LogOpen, ChownOnStandardErrorOrWithoutFile)
{
    vnOpenLog("app", nullptr, 1, nullptr);
    EXPECT_EQ(vnLogChown(static_cast<int>(getuid())), 0);
    vnOpenLog("app", nullptr, 0, nullptr);
    EXPECT_EQ(vnLogChown(static_cast<int>(getuid())), -1);
}

TEST_F(LogOpen, ChownGivesFileToUidAndGroupOfSameNumber)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    vnOpenLog("app", dir.path().c_str(), 0, nullptr);
    // One number serves as both user and group id.
    EXPECT_EQ(vnLogChown(54321), 0);
    struct stat st{};
    ASSERT_EQ(stat(logfile, &st), 0);
    EXPECT_EQ(st.st_uid, 54321u);
    EXPECT_EQ(st.st_gid, 54321u);
}

// The two links need different handling: a hard link is a regular file to lstat as well, so
// refusing symbolic links is not enough.
TEST_F(LogOpen, ChownNeverFollowsALinkPlantedUnderTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    vnOpenLog("app", dir.path().c_str(), 0, nullptr);
    const std::string target = dir.file("target");
    vorn::test::writeFile(target, "");
    struct stat before{};
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    // The log's name is taken away and reused after the opening, so the call meets something other
    // than the file the log made.
    ASSERT_EQ(unlink(logfile), 0);
    ASSERT_EQ(symlink(target.c_str(), logfile), 0);
    EXPECT_EQ(vnLogChown(54321), -1);
    ASSERT_EQ(unlink(logfile), 0);
    ASSERT_EQ(link(target.c_str(), logfile), 0);
    EXPECT_EQ(vnLogChown(54321), -1);

    struct stat after{};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

// names is a list separated by spaces or tabs and timing a number as text; either may be null.
struct ClassCase {
    const char *names;
    const char *timing;
    int logclass;
    int timinglevel;
};

class GetLogClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(GetLogClass, SetsClassMaskAndTimingLevel)
{
    const ClassCase &c = GetParam();
    // Neither value is expected in any row, so a variable that the call leaves alone is noticed.
    logclass = -1;
    timinglevel = -1;
    EXPECT_EQ(getLogClass_(c.names, c.timing), 0);
    EXPECT_EQ(logclass, c.logclass);
    EXPECT_EQ(timinglevel, c.timinglevel);
}

// Known names add their bits and unknown ones are passed over: "LC_COMM bogus LC_RPC" gives 0x18.
// Names must match whole and in case, so lc_comm and LC_COMMS add nothing. The timing text must be
// a whole integer: "x" and "2.5" give 0, not 2, while "-7" is accepted. The call returns 0 in all
// these rows, bad input included.
INSTANTIATE_TEST_SUITE_P(
    Table, GetLogClass,
    ::testing::Values(ClassCase{"LC_COMM bogus LC_RPC", "3", 0x18, 3},
                      ClassCase{"  LC_TRACE\tLC_SS  ", nullptr, 0x10000004, 0},
                      ClassCase{"LC_SCHED LC_EXEC LC_FAIR LC_FILE LC_AUTH LC_DEP LC_SIGNAL LC_PS "
                                "LC_SYS LC_JLIMIT LC_PEND LC_LOADINDX LC_JGRP LC_JARRAY LC_MPI "
                                "LC_ELS LC_SWITCH LC_PERFM",
                                "x", 0xfe9d6a3, 0},
                      ClassCase{"lc_comm LC_COMMS", "2.5", 0, 0},
                      ClassCase{nullptr, "-7", 0, -7}, ClassCase{"", "", 0, 0}));

}  // namespace
