// Portable signal numbers: the table both ways, names, the handler installer
// and the block-everything mask.
#include "core/signals.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <pthread.h>

#include <gtest/gtest.h>

namespace {

// The last field differs from the first where two rows share a host number. Rows 7 and 10 both map
// to host 7, which encodes to 7; rows 22 and 28 both map to 29, which encodes to 22.
struct RowCase {
    int portable;
    const char *name;
    int host;     // the host number on Linux x86-64
    int encoded;  // what that host number encodes to: the first row carrying it
};

// Written out by hand so that a shifted or renumbered row shows.
const RowCase ROWS[] = {
    {0, "", 0, 0},          {1, "HUP", 1, 1},      {2, "INT", 2, 2},       {3, "QUIT", 3, 3},
    {4, "ILL", 4, 4},       {5, "TRAP", 5, 5},     {6, "IOT", 6, 6},       {7, "EMT", 7, 7},
    {8, "FPE", 8, 8},       {9, "KILL", 9, 9},     {10, "BUS", 7, 7},      {11, "SEGV", 11, 11},
    {12, "SYS", 31, 12},    {13, "PIPE", 13, 13},  {14, "ALRM", 14, 14},   {15, "TERM", 15, 15},
    {16, "STOP", 19, 16},   {17, "TSTP", 20, 17},  {18, "CONT", 18, 18},   {19, "CHLD", 17, 19},
    {20, "TTIN", 21, 20},   {21, "TTOU", 22, 21},  {22, "IO", 29, 22},     {23, "XCPU", 24, 23},
    {24, "XFSZ", 25, 24},   {25, "VTALRM", 26, 25}, {26, "PROF", 27, 26},  {27, "WINCH", 28, 27},
    {28, "LOST", 29, 22},   {29, "USR1", 10, 29},  {30, "USR2", 12, 30},
};

class SignalRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SignalRow, TranslatesBothWaysAndByName)
{
    const RowCase &r = GetParam();
    EXPECT_EQ(sig_decode(r.portable), r.host);
    EXPECT_EQ(sig_encode(r.host), r.encoded);
    EXPECT_STREQ(getSigSymbol(r.portable), r.name);
    // Row 0 has an empty name, and getSigVal gives -1 for empty text rather than the row's host
    // number 0.
    if (r.portable != 0) {
        EXPECT_EQ(getSigVal(r.name), r.host);
        EXPECT_EQ(getSigVal((std::string("SIG") + r.name).c_str()), r.host);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignalRow, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<RowCase> &info) {
                             // Named by number because row 0 has no name to use.
                             return "Row" + std::to_string(info.param.portable);
                         });

TEST(SigEncode, HostNumbersWithoutARow)
{
    // Below 31 they have no portable meaning; from 31 up they pass as they are.
    EXPECT_EQ(sig_encode(16), 0);
    EXPECT_EQ(sig_encode(23), 0);
    EXPECT_EQ(sig_encode(30), 0);
    EXPECT_EQ(sig_encode(34), 34);
    EXPECT_EQ(sig_encode(64), 64);
    // The upper end is open here: 65 passes through, whereas sig_decode turns it into 0.
    EXPECT_EQ(sig_encode(65), 65);
    EXPECT_EQ(sig_encode(-3), -3);
}

TEST(SigDecode, NumbersOutsideTheTable)
{
    // The table ends at row 30. From 31 to 64 numbers are passed on unchanged, and so are negative
    // ones.
    EXPECT_EQ(sig_decode(31), 31);
    EXPECT_EQ(sig_decode(40), 40);
    EXPECT_EQ(sig_decode(64), 64);
    EXPECT_EQ(sig_decode(65), 0);
    EXPECT_EQ(sig_decode(-2), -2);
}

// Encoding a decoded row need not return that row, so the check goes one step further and compares
// host numbers. Row 28 decodes to 29, which encodes to 22, and 22 decodes to 29 again.
TEST(SigEncode, EveryRowDecodesToAHostNumberThatEncodesBackToTheSameSignal)
{
    for (int p = 0; p < NSIG_MAP; ++p)
        EXPECT_EQ(sig_decode(sig_encode(sig_decode(p))), sig_decode(p)) << "row " << p;
}

struct ValCase {
    const char *text;
    int expected;
};

class GetSigVal : public ::testing::TestWithParam<ValCase> {};

TEST_P(GetSigVal, ReadsNameOrNumber)
{
    EXPECT_EQ(getSigVal(GetParam().text), GetParam().expected);
}

// Names are case-sensitive and lose at most one SIG prefix. A number must fill the whole text, is
// returned without going through the table and may be at most 65. A bare SIG gives 0, the host
// number of the nameless row 0, while empty text gives -1.
INSTANTIATE_TEST_SUITE_P(Texts, GetSigVal,
                         ::testing::Values(ValCase{"TERM", 15}, ValCase{"SIGTERM", 15}, ValCase{"term", -1},
                                           ValCase{"SIGterm", -1}, ValCase{"65", 65}, ValCase{"66", -1},
                                           ValCase{"15", 15}, ValCase{"0", 0}, ValCase{"-3", -3},
                                           ValCase{"SIG", 0}, ValCase{"", -1}, ValCase{nullptr, -1},
                                           ValCase{"9x", -1}, ValCase{"SIGRTMIN", -1}, ValCase{"EMT", 7},
                                           ValCase{"SIGBUS", 7}, ValCase{"LOST", 29}, ValCase{"SIGUSR1", 10},
                                           ValCase{"SIGSIGTERM", -1}));

TEST(GetSigSymbol, OutsideTheTableIsUnknown)
{
    // The first number past the table; row 0 is inside it and gives an empty string instead.
    EXPECT_STREQ(getSigSymbol(31), "UNKNOWN");
    EXPECT_STREQ(getSigSymbol(-1), "UNKNOWN");
    EXPECT_STREQ(getSigSymbol(0), "");
}

TEST(GetSigSymbolList, NamesRowsOneToThirtyEachWithABlank)
{
    EXPECT_STREQ(getSigSymbolList(),
                 "HUP INT QUIT ILL TRAP IOT EMT FPE KILL BUS SEGV SYS PIPE ALRM TERM STOP TSTP CONT CHLD "
                 "TTIN TTOU IO XCPU XFSZ VTALRM PROF WINCH LOST USR1 USR2 ");
}

// A volatile sig_atomic_t is the type the C and C++ standards let a signal handler write.
volatile sig_atomic_t caught = 0;
void onSignal(int sig) { caught = sig; }
// A second, distinct handler, so that the installer's return value can be seen to be the one it
// replaced.
void otherHandler(int) {}

TEST(SignalInstaller, InstallsWithNoFlagsAndTheSignalBlocked)
{
    // Expects the default action to be in force, so this has to run before any test that installs
    // a SIGUSR1 handler, as the mask test below does.
    EXPECT_EQ(Signal_(SIGUSR1, onSignal), SIG_DFL);
    struct sigaction now{};
    // With a null new action sigaction only reports the current one.
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, onSignal);
    // Without SA_RESTART a blocking call interrupted by the signal can fail with EINTR, which
    // callers of the installer have to expect.
    EXPECT_EQ(now.sa_flags & (SA_RESTART | SA_SIGINFO | SA_NODEFER | SA_RESETHAND | SA_ONSTACK), 0);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR2), 0);

    // In a thread that does not block the signal, raise returns only after the handler has run, so
    // caught can be read at once.
    raise(SIGUSR1);
    EXPECT_EQ(caught, SIGUSR1);
    EXPECT_EQ(Signal_(SIGUSR1, otherHandler), onSignal);
}

TEST(SignalInstaller, RefusalGivesTheErrorValue)
{
    errno = 0;
    // The system lets no process catch SIGKILL, which makes it a dependable way to provoke the
    // refusal.
    EXPECT_EQ(Signal_(SIGKILL, onSignal), SIG_ERR);
    EXPECT_EQ(errno, EINVAL);
}

TEST(BlockAllSigs, BlocksAllButTrapAndBusAndGivesThePreviousMask)
{
    sigset_t before;
    // Starts from a known mask with just SIGUSR2 blocked, so that oldMask can be recognised as the
    // mask in force before the call.
    sigemptyset(&before);
    sigaddset(&before, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    caught = 0;
    // The installer test above leaves both another handler and an old value in caught, so both are
    // set again here.
    Signal_(SIGUSR1, onSignal);

    sigset_t newMask, oldMask, current;
    ASSERT_EQ(blockALL_SIGS_(&newMask, &oldMask), 0);
    EXPECT_EQ(sigismember(&oldMask, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&oldMask, SIGTERM), 0);
    EXPECT_EQ(sigismember(&newMask, SIGTRAP), 0);
    EXPECT_EQ(sigismember(&newMask, SIGBUS), 0);

    // With a null set the first argument is ignored and the call only reads the thread's mask.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &current), 0);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM, SIGPIPE, SIGRTMIN, SIGRTMAX})
        EXPECT_EQ(sigismember(&current, sig), 1) << "signal " << sig;
    EXPECT_EQ(sigismember(&current, SIGTRAP), 0);
    EXPECT_EQ(sigismember(&current, SIGBUS), 0);

    // A signal raised inside the section waits until the caller restores the mask.
    raise(SIGUSR1);
    EXPECT_EQ(caught, 0);
    // Unblocking delivers the pending SIGUSR1 before pthread_sigmask returns, so the next line
    // needs no wait.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &oldMask, nullptr), 0);
    EXPECT_EQ(caught, SIGUSR1);
}

}  // namespace
