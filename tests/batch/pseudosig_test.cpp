// The batch pseudo-signal table and its lookups.
#include "vorn/batch_signals.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/signals.h"
#include "vorn/batchutil.h"

namespace {

// One table row: the symbol, its pseudo value, and the default kept for it. The default equals the
// value where no host signal stands in, as in the first four rows; otherwise it is a Linux number,
// 19 for stop, 18 for continue, 9 for kill.
struct Row {
    const char *name;
    int value;
    int def;
};

// Written out by hand from the table the daemons share.
const Row ROWS[VN_QUEUE_NSIGS] = {
    {"SIG_NULL", -65535, -65535},        {"SIG_CHKPNT", -1, -1},          {"SIG_CHKPNT_COPY", -2, -2},
    {"SIG_DELETE_JOB", -3, -3},          {"SIG_SUSP_USER", -4, 19},       {"SIG_SUSP_LOAD", -5, 19},
    {"SIG_SUSP_WINDOW", -6, 19},         {"SIG_SUSP_OTHER", -7, 19},      {"SIG_RESUME_USER", -8, 18},
    {"SIG_RESUME_LOAD", -9, 18},         {"SIG_RESUME_WINDOW", -10, 18},  {"SIG_RESUME_OTHER", -11, 18},
    {"SIG_TERM_USER", -12, 9},           {"SIG_TERM_LOAD", -13, 9},       {"SIG_TERM_WINDOW", -14, 9},
    {"SIG_TERM_OTHER", -15, 9},          {"SIG_TERM_RUNLIMIT", -16, 9},   {"SIG_TERM_DEADLINE", -17, 9},
    {"SIG_TERM_PROCESSLIMIT", -18, 9},   {"SIG_TERM_FORCE", -19, 9},      {"SIG_KILL_REQUEUE", -20, 9},
    {"SIG_TERM_CPULIMIT", -21, 9},       {"SIG_TERM_MEMLIMIT", -22, 9},
};

// Checks that the three parallel arrays agree at each index. From row 1 on the index is the
// negated value, so SIG_TERM_USER (-12) must stay in row 12; a row inserted in the middle breaks
// that.
TEST(PseudoSignalTable, RowsNameValueAndDefault)
{
    for (int i = 0; i < VN_QUEUE_NSIGS; i++) {
        SCOPED_TRACE(ROWS[i].name);
        EXPECT_STREQ(vnSignalSymbol[i], ROWS[i].name);
        EXPECT_EQ(vnSignalMap[i], ROWS[i].value);
        EXPECT_EQ(defaultSigValue[i], ROWS[i].def);
        EXPECT_EQ(sigNameToValue_(ROWS[i].name), ROWS[i].value);
        // Row 0 has no way back from value to name: -65535 reads as UNKNOWN.
        if (i > 0) {
            EXPECT_STREQ(getVnSigSymbol(ROWS[i].value), ROWS[i].name);
        }
    }
}

// The match is exact, so a lower-case name or a trailing space gives INFINIT_INT. Digits are taken
// as a signal number, but "0" and "-12" are refused, even though -12 is itself a pseudo value.
TEST(SigNameToValue, RealSignalsGiveHostNumbersOthersTheirPseudoValue)
{
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"TERM", SIGTERM},
        {"SIGSTOP", SIGSTOP},
        {"9", 9},
        {"SIG_TERM_RUNLIMIT", -16},
        {"SIG_NULL", -65535},
        {"sig_term_runlimit", INFINIT_INT},
        {"SIG_TERM_RUNLIMIT ", INFINIT_INT},
        {"", INFINIT_INT},
        {nullptr, INFINIT_INT},
        {"0", INFINIT_INT},
        {"-12", INFINIT_INT},
        {"NOSUCH", INFINIT_INT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(sigNameToValue_(c.text), c.want);
    }
}

TEST(GetVnSigSymbol, PortableNumbersPseudoNamesAndUnknown)
{
    EXPECT_STREQ(getVnSigSymbol(-3), "SIG_DELETE_JOB");
    EXPECT_STREQ(getVnSigSymbol(-22), "SIG_TERM_MEMLIMIT");
    EXPECT_STREQ(getVnSigSymbol(-23), "UNKNOWN");
    EXPECT_STREQ(getVnSigSymbol(-65535), "UNKNOWN");
    EXPECT_STREQ(getVnSigSymbol(15), "TERM");
    EXPECT_STREQ(getVnSigSymbol(31), "UNKNOWN");
    // Non-negative values are portable numbers: host STOP must be encoded
    // first, read raw it names another signal.
    EXPECT_STREQ(getVnSigSymbol(SIGSTOP), "CHLD");
    EXPECT_STREQ(getVnSigSymbol(sig_encode(SIGSTOP)), "STOP");
}

// Without a command the table default applies, so -5 gives SIGSTOP. A command that names a signal
// replaces it, and one that names none leaves the pseudo value as it was. The checkpoint names
// also leave it unchanged, as do -20, -3 and -1 as the signal, positive numbers and values outside
// the table.
TEST(GetDefSigValue, ActionCommandChoosesTheRealSignal)
{
    const struct {
        int sig;
        const char *act;
        int want;
    } cases[] = {
        {-5, nullptr, SIGSTOP},
        {-9, "", SIGCONT},
        {-22, nullptr, SIGKILL},
        {-12, "SIGINT", SIGINT},
        {-12, "no signal here", -12},
        {-4, "SIG_CHKPNT", -4},
        {-4, "SIG_CHKPNT_COPY", -4},
        {-4, "SIG_TERM_USER", -12},
        {-20, nullptr, -20},
        {-20, "TERM", -20},
        {-3, "TERM", -3},
        {-1, nullptr, -1},
        {9, "TERM", 9},
        {-23, nullptr, -23},
        {-65535, nullptr, -65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sig);
        EXPECT_EQ(getDefSigValue_(c.sig, c.act), c.want);
    }
}

TEST(PseudoSignalClasses, TerminationAndSuspension)
{
    // The loop runs past both ends of each range. Deletion, -3, counts as termination although it
    // lies outside -22 to -12.
    for (int v = -25; v <= 2; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(isSigTerm(v), (v <= -12 && v >= -22) || v == -3 ? 1 : 0);
        EXPECT_EQ(isSigSusp(v), v <= -4 && v >= -7 ? 1 : 0);
    }
    EXPECT_EQ(isSigTerm(-65535), 0);
}

// The map is indexed like ROWS: USER is row 4, LOAD 5, WINDOW 6 and OTHER 7.
TEST(TerminateWhen, ReadsTheSuspensionRowOfTheName)
{
    int sigMap[VN_QUEUE_NSIGS] = {};
    sigMap[6] = SIG_TERM_WINDOW;
    EXPECT_EQ(terminateWhen_(sigMap, "WINDOW"), 1);
    EXPECT_EQ(terminateWhen_(sigMap, "USER"), 0);
    EXPECT_EQ(terminateWhen_(sigMap, "LOAD"), 0);
    // Any nonzero entry counts, not just a termination value: 1 and -1 both give 1.
    sigMap[4] = 1;
    sigMap[5] = -1;
    EXPECT_EQ(terminateWhen_(sigMap, "USER"), 1);
    EXPECT_EQ(terminateWhen_(sigMap, "LOAD"), 1);
    EXPECT_EQ(terminateWhen_(sigMap, "window"), 0);
    EXPECT_EQ(terminateWhen_(sigMap, "OTHER"), 0);
}

} // namespace
