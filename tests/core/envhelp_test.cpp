// Environment helpers: names under VN_ENV_PREFIX, setting variables, the
// display rewrite against a host file, child logging from the DYN_DBG_
// variables, the debug mask names and the host-name number.
#include "core/envhelp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/params.h"
#include "core/support/programdir.h"
#include "core/support/tempdir.h"
#include "vorn/hostcache.h"

namespace {

using vorn::test::TempDir;
using vorn::test::writeFile;

// One row: the value of VN_ENV_PREFIX, the name handed to chEnvPre and the name expected back.
// Only the two letters are exchanged and the rest is kept, so with "AB" the name VNUSER becomes
// ABUSER; no underscore is needed after them.
struct PrefixCase {
    const char *prefix;  // null: unset
    const char *name;
    const char *renamed;
};

class EnvPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(EnvPrefix, LeadingVnIsReplacedWhenThePrefixIsSet)
{
    const PrefixCase &c = GetParam();
    TempDir conf;
    // The variable is set or cleared before initParams and chEnvPre run, so whichever of them
    // reads it finds this row's value and not that of the row before.
    if (c.prefix != nullptr)
        setenv("VN_ENV_PREFIX", c.prefix, 1);
    else
        unsetenv("VN_ENV_PREFIX");
    vorn::test::initParams(conf.path(), conf.path());
    EXPECT_STREQ(chEnvPre(c.name), c.renamed);
}

// The match is tied to the start of the name and minds case: XVN_TOKEN and vn_token stay as they
// are. "V" is shorter than the letters looked for and must come back whole.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvPrefix,
    ::testing::Values(PrefixCase{nullptr, "VN_TOKEN", "VN_TOKEN"}, PrefixCase{"AB", "VN_TOKEN", "AB_TOKEN"},
                      PrefixCase{"XY", "VN_AUTH_CLIENT", "XY_AUTH_CLIENT"},
                      PrefixCase{"AB", "VNUSER", "ABUSER"},
                      // An empty prefix is a set value.
                      PrefixCase{"", "VN_TOKEN", "_TOKEN"}, PrefixCase{"AB", "XVN_TOKEN", "XVN_TOKEN"},
                      PrefixCase{"AB", "vn_token", "vn_token"}, PrefixCase{"AB", "V", "V"}));

TEST(EnvSet, PrefixedAndPlainNamesWithNullAsEmpty)
{
    TempDir conf;
    setenv("VN_ENV_PREFIX", "AB", 1);
    vorn::test::initParams(conf.path(), conf.path());
    EXPECT_EQ(putVNEnv("VN_TOKEN", "t"), 0);
    EXPECT_STREQ(getenv("AB_TOKEN"), "t");
    // Checked before putEnv below creates the plain name: putVNEnv must write the renamed variable
    // and no other.
    EXPECT_EQ(getenv("VN_TOKEN"), nullptr);
    EXPECT_EQ(putVNEnv("VN_TOKEN", nullptr), 0);
    EXPECT_STREQ(getenv("AB_TOKEN"), "");
    // The prefix is still "AB" here, yet the value lands under VN_TOKEN itself, as putEnv does not
    // rename. A null value is stored as an empty string, not as a removal.
    EXPECT_EQ(putEnv("VN_TOKEN", nullptr), 0);
    EXPECT_STREQ(getenv("VN_TOKEN"), "");
    EXPECT_EQ(putEnv("", "x"), -1);
}

TEST(EnvSet, HomeOfAKnownUserOnly)
{
    // A value no account is likely to have, so that a HOME left alone can be told from one that
    // was written.
    setenv("HOME", "/before", 1);
    setUserHomeEnv(-1);
    EXPECT_STREQ(getenv("HOME"), "/before");
    setUserHomeEnv(2000000000);
    EXPECT_STREQ(getenv("HOME"), "/before");
    setUserHomeEnv(0);
    // Compared with the password database rather than a fixed path, since root's home differs
    // between systems.
    EXPECT_STREQ(getenv("HOME"), getpwuid(0)->pw_dir);
}

// The own host is "dispbox", which the host file puts at 127.0.1.5.
class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(conf.file("hosts"), "127.0.1.5 dispbox.example.org\n");
        // Stands in for the system's host name, so the results do not depend on the machine.
        // Nothing here puts the old function back, so a test that needs a certain own host must
        // set it itself.
        vorn::ownHostName = [](char *buf, std::size_t size) {
            std::snprintf(buf, size, "%s", "dispbox");
            return 0;
        };
        vorn::test::initParams(conf.path(), conf.path());
    }

    // chDisplay_ hands back the pointer it was given when it changes nothing, so comparing
    // pointers tells "left alone" from "rewritten to the same text". The result becomes a
    // std::string before the local copy goes away.
    std::string rewrite(const std::string &entry)
    {
        std::string copy = entry;
        char *result = chDisplay_(copy.data());
        return result == copy.data() ? "unchanged" : result;
    }

    TempDir conf;
};

// An empty host, "unix" and "localhost" all mean this machine. Only the part before the colon is
// exchanged; display and screen numbers are carried over, so ":10.0" stays ":10.0".
TEST_F(Display, OwnDisplaysGetTheHostAddress)
{
    EXPECT_EQ(rewrite("DISPLAY=:0.0"), "DISPLAY=127.0.1.5:0.0");
    EXPECT_EQ(rewrite("DISPLAY=:1"), "DISPLAY=127.0.1.5:1");
    EXPECT_EQ(rewrite("DISPLAY=unix:0"), "DISPLAY=127.0.1.5:0");
    EXPECT_EQ(rewrite("DISPLAY=localhost:10.0"), "DISPLAY=127.0.1.5:10.0");
}

TEST_F(Display, OtherHostsAndOtherEntriesStayAsTheyAre)
{
    EXPECT_EQ(rewrite("DISPLAY=otherhost:0"), "unchanged");
    // The host is compared whole: "unixbox" merely begins with "unix" and is another machine.
    EXPECT_EQ(rewrite("DISPLAY=unixbox:0"), "unchanged");
    EXPECT_EQ(rewrite("DISPLAY="), "unchanged");
    EXPECT_EQ(rewrite("PATH=:0"), "unchanged");
    EXPECT_EQ(rewrite("DISP"), "unchanged");
}

TEST_F(Display, RewriteThatWouldBeCutIsNotMade)
{
    // "DISPLAY=127.0.1.5" is 17 characters: 56 more fill the 73.
    const std::string fits = ":" + std::string(55, '0');
    EXPECT_EQ(rewrite("DISPLAY=" + fits), "DISPLAY=127.0.1.5" + fits);
    // One zero more makes 74 characters. The caller then gets its own entry back rather than a
    // shortened one, which would name a wrong display.
    EXPECT_EQ(rewrite("DISPLAY=" + fits + "0"), "unchanged");
}

TEST(DisplayByName, UnresolvedHostGivesItsNameAndAnUnknownHostNothing)
{
    TempDir conf;
    // The host file has no entry for the own host; the address expected below is the one spelled
    // out in the name, ip-10-9-8-7 giving 10.9.8.7.
    writeFile(conf.file("hosts"), "");
    vorn::ownHostName = [](char *buf, std::size_t size) {
        std::snprintf(buf, size, "%s", "ip-10-9-8-7");
        return 0;
    };
    vorn::test::initParams(conf.path(), conf.path());
    std::string entry = "DISPLAY=:0";
    EXPECT_STREQ(chDisplay_(entry.data()), "DISPLAY=10.9.8.7:0");
}

TEST(DisplayByName, UnknownOwnHostLeavesTheEntry)
{
    TempDir conf;
    vorn::ownHostName = [](char *, std::size_t) { return -1; };
    vorn::test::initParams(conf.path(), conf.path());
    std::string entry = "DISPLAY=:0";
    EXPECT_EQ(chDisplay_(entry.data()), entry.data());
    // With no host name there is nothing to sum, and hostValue falls back to the fixed number 50.
    EXPECT_EQ(hostValue(), 50);
}

struct MaskLevelCase {
    int level;
    const char *name;  // null: left alone
};

class MaskLevel : public ::testing::TestWithParam<MaskLevelCase> {};

TEST_P(MaskLevel, DebugLevelsZeroToThreeOnly)
{
    // Allocated on the heap because putMaskLevel gets the pointer's address and may put another
    // string there; the free below releases whichever one is left.
    char *mask = strdup("LOG_WARNING");
    putMaskLevel(GetParam().level, &mask);
    EXPECT_STREQ(mask, GetParam().name != nullptr ? GetParam().name : "LOG_WARNING");
    std::free(mask);
}

INSTANTIATE_TEST_SUITE_P(Table, MaskLevel,
                         ::testing::Values(MaskLevelCase{0, "LOG_DEBUG"}, MaskLevelCase{1, "LOG_DEBUG1"},
                                           MaskLevelCase{2, "LOG_DEBUG2"}, MaskLevelCase{3, "LOG_DEBUG3"},
                                           MaskLevelCase{4, nullptr}, MaskLevelCase{-1, nullptr}));

// Gives each test two directories, the configured one and the one for DYN_DBG_LOGDIR, so that the
// place where a log file turns up shows which was chosen. The mask starts as LOG_ERR, which gives
// logmask 0xf: one bit for each of the levels 0 to 3.
class ChildLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        vorn::ownHostName = [](char *buf, std::size_t size) {
            std::snprintf(buf, size, "%s", "ip-10-0-0-1");
            return 0;
        };
        vorn::test::initParams(conf.path(), conf.path());
        // Cleared each time, as a test before this one in the same process may have left them set.
        for (const char *v : {"DYN_DBG_LOGCLASS", "DYN_DBG_LOGLEVEL", "DYN_DBG_LOGFILENAME", "DYN_DBG_LOGDIR"})
            unsetenv(v);
        mask = strdup("LOG_ERR");
    }
    void TearDown() override { std::free(mask); }

    // The log file's name is built from the given name, the own host's name set in SetUp and
    // ".log".
    bool exists(const TempDir &dir, const std::string &name) const
    {
        struct stat st;
        return stat(dir.file(name + ".ip-10-0-0-1.log").c_str(), &st) == 0;
    }

    TempDir conf;
    TempDir confLogDir;
    TempDir dynDir;
    char *mask = nullptr;
};

TEST_F(ChildLog, VariablesChooseClassLevelFileAndDirectory)
{
    setenv("DYN_DBG_LOGCLASS", "512", 1);
    setenv("DYN_DBG_LOGLEVEL", "2", 1);
    setenv("DYN_DBG_LOGFILENAME", "job", 1);
    setenv("DYN_DBG_LOGDIR", dynDir.path().c_str(), 1);
    openChildLog("vnjm", confLogDir.path().c_str(), 0, &mask);
    EXPECT_EQ(logclass, 512);
    EXPECT_STREQ(mask, "LOG_DEBUG2");
    // LOG_DEBUG2 lies two above LOG_DEBUG, which is 7, so bits 0 to 9 are set: 0x3ff.
    EXPECT_EQ(logmask, 0x3ff);
    // A name taken from DYN_DBG_LOGFILENAME gets a "c" added for this child; the default name
    // "vnjm" is used without one.
    EXPECT_TRUE(exists(dynDir, "jobc"));
    EXPECT_FALSE(exists(confLogDir, "vnjm"));
}

TEST_F(ChildLog, RemoteExecutionChildKeepsTheGivenName)
{
    setenv("DYN_DBG_LOGFILENAME", "job", 1);
    openChildLog("vnexe", confLogDir.path().c_str(), 0, &mask);
    EXPECT_TRUE(exists(confLogDir, "job"));
}

TEST_F(ChildLog, EmptyVariablesLeaveTheDefaults)
{
    // A value other than 0, so that an empty DYN_DBG_LOGCLASS read as the number 0 would show.
    logclass = 7;
    for (const char *v : {"DYN_DBG_LOGCLASS", "DYN_DBG_LOGLEVEL", "DYN_DBG_LOGFILENAME", "DYN_DBG_LOGDIR"})
        setenv(v, "", 1);
    openChildLog("vnjm", confLogDir.path().c_str(), 0, &mask);
    EXPECT_EQ(logclass, 7);
    EXPECT_STREQ(mask, "LOG_ERR");
    EXPECT_EQ(logmask, 0xf);
    EXPECT_TRUE(exists(confLogDir, "vnjm"));
}

TEST_F(ChildLog, StandardErrorForTheRemoteExecutionChildLogsDebug)
{
    openChildLog("vnexe", confLogDir.path().c_str(), 1, &mask);
    EXPECT_EQ(log_dest, vorn::LOG_DEST_STDERR);
    EXPECT_EQ(logmask, 0xff);
    // The same mask string gives 0xf again, so the debug levels granted to "vnexe" must not be
    // left behind in the mask or in logmask.
    openChildLog("vnjm", confLogDir.path().c_str(), 1, &mask);
    EXPECT_EQ(logmask, 0xf);
}

TEST_F(ChildLog, OverlongFileNameIsIgnored)
{
    // The name is dropped as a whole, not cut to fit: the log opens under the default name.
    setenv("DYN_DBG_LOGFILENAME", std::string(4095, 'n').c_str(), 1);
    openChildLog("vnjm", confLogDir.path().c_str(), 0, &mask);
    EXPECT_TRUE(exists(confLogDir, "vnjm"));
}

TEST(ChildLogClean, PresentVariablesBecomeEmptyAbsentOnesStayAbsent)
{
    setenv("DYN_DBG_LOGCLASS", "512", 1);
    setenv("DYN_DBG_LOGDIR", "/x", 1);
    unsetenv("DYN_DBG_LOGLEVEL");
    unsetenv("DYN_DBG_LOGFILENAME");
    cleanDynDbgEnv();
    EXPECT_STREQ(getenv("DYN_DBG_LOGCLASS"), "");
    EXPECT_STREQ(getenv("DYN_DBG_LOGDIR"), "");
    EXPECT_EQ(getenv("DYN_DBG_LOGLEVEL"), nullptr);
    EXPECT_EQ(getenv("DYN_DBG_LOGFILENAME"), nullptr);
}

struct HostValueCase {
    const char *host;
    int value;
};

class HostValue : public ::testing::TestWithParam<HostValueCase> {};

TEST_P(HostValue, SignedByteSumBroughtIntoOneByte)
{
    // Static because the function below is a lambda without captures, which can use a static
    // variable but not a local one.
    static std::string host;
    host = GetParam().host;
    TempDir conf;
    writeFile(conf.file("hosts"), "127.0.1.9 " + host + "\n");
    vorn::ownHostName = [](char *buf, std::size_t size) {
        std::snprintf(buf, size, "%s", host.c_str());
        return 0;
    };
    vorn::test::initParams(conf.path(), conf.path());
    EXPECT_EQ(hostValue(), GetParam().value);
    // Asked twice: the sum must start afresh or be kept, never added to the earlier one.
    EXPECT_EQ(hostValue(), GetParam().value);
}

// "ab" 97+98 = 195; "node1" 110+111+100+101+49 = 471, 471 % 256 = 215;
// two bytes 0xff read as -1 each: -2 brings 254.
INSTANTIATE_TEST_SUITE_P(Table, HostValue,
                         ::testing::Values(HostValueCase{"ab", 195}, HostValueCase{"node1", 215},
                                           HostValueCase{"\xff\xff", 254}));

}  // namespace
