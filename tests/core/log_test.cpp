// The log writer: line layout, level masks, format expansion, repeat counting,
// the log file with rotation and refusal of links, and the system-log path.
#include "core/log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/fakesyslog.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"

namespace {

using vorn::test::FakeSysLog;
using vorn::test::readFile;
using vorn::test::TempDir;

// 2026/12/16 10:00:00 UTC.
constexpr std::time_t T0 = 1797415200;

// The process id is read anew on each call, so a line expected inside a forked child carries the
// child's own id and matches what the writer puts there.
std::string pid()
{
    return std::to_string(getpid());
}

// A labelled line as the writer lays it out.
std::string line(const std::string &date, const std::string &label, const std::string &msg)
{
    // The version is spelled out here and in the checks that do not use this helper, so all of
    // them must change together with the version the writer prints.
    return date + " " + label + " 10.25.0 " + pid() + " " + msg + "\n";
}

// Sets the writer's globals directly instead of opening a log, so these tests exercise writing
// alone. logfile, logident, log_dest and logmask belong to the whole process, which is why a test
// first calls useFile or useSysLog, or sets log_dest and logmask itself.
class LogWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected dates are UTC text, so the zone is fixed here; tzset makes the C library
        // take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        // The fake clock hands out the address of its time. Tests move time by assigning through
        // the pointer, and it stands still otherwise.
        now = &vorn::test::installFakeClock(T0);
        sys = &vorn::test::installFakeSysLog();
        path = dir.file("app.host.log");
    }

    // Points the writer at the file path with the given level mask.
    void useFile(int mask)
    {
        std::snprintf(logfile, sizeof logfile, "%s", path.c_str());
        std::snprintf(logident, sizeof logident, "app");
        log_dest = vorn::LOG_DEST_FILE;
        logmask = mask;
    }

    // The file name is emptied as well as the destination changed: with a name still set, a writer
    // that is on the system log goes back to the file as soon as it can be used, as
    // ReturnsToFileWhenItCanBeUsedAgain shows.
    void useSysLog(int mask)
    {
        logfile[0] = '\0';
        std::snprintf(logident, sizeof logident, "app");
        log_dest = vorn::LOG_DEST_SYSLOG;
        logmask = mask;
    }

    TempDir dir;
    std::string path;
    std::time_t *now = nullptr;
    FakeSysLog *sys = nullptr;
};

TEST_F(LogWriter, LaysOutLineWithLabelVersionAndPid)
{
    // Bits 0 to 10, one for each of the eleven labels below; a label's index is its level.
    useFile(0x7ff);
    const std::vector<std::string> labels = {"M", "A", "C", "E", "W", "N",
                                             "I", "D", "D1", "D2", "D3"};
    std::string expected;
    for (int level = 0; level <= LOG_DEBUG3; ++level) {
        // The level number in the text makes each message different from the last, so none is held
        // back as a repeat.
        vnSysLog(level, "message %d of %s", level, "test");
        expected += line("2026/12/16 10:00:00", labels[level],
                         "message " + std::to_string(level) + " of test");
    }
    EXPECT_EQ(readFile(path), expected);
    EXPECT_TRUE(sys->sent.empty());
}

TEST_F(LogWriter, MaskLetsOnlyItsLevelsThrough)
{
    useFile(0x1f);  // LOG_WARNING and more urgent
    // Runs past both ends of the level table, so that levels below 0 and above 10 are tried along
    // with the masked ones.
    for (int level = -2; level <= 12; ++level)
        vnSysLog(level, "level %d", level);
    EXPECT_EQ(readFile(path), line("2026/12/16 10:00:00", "M", "level 0") +
                                  line("2026/12/16 10:00:00", "A", "level 1") +
                                  line("2026/12/16 10:00:00", "C", "level 2") +
                                  line("2026/12/16 10:00:00", "E", "level 3") +
                                  line("2026/12/16 10:00:00", "W", "level 4"));
}

TEST_F(LogWriter, DropsLevelsOutsideTheTableWhateverTheMask)
{
    // All bits are set, so the mask alone would admit any level and only a range check can drop
    // these. Level 31 would pick the top bit of a 32-bit mask, and 40 is beyond its width, where a
    // shift has no defined result.
    useFile(-1);
    vnSysLog(-1, "negative");
    vnSysLog(11, "eleven");
    vnSysLog(31, "thirty-one");
    vnSysLog(40, "forty");
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(sys->sent.empty());
}

// One format with the error state it is expanded under: vnerr goes into vnerrno and sysErr into
// errno. The expected text is the bare message, since the test adds date, label and pid through
// line().
struct ExpandCase {
    const char *name;
    const char *format;
    int vnerr;
    int sysErr;
    std::string expected;
};

class LogFormat : public LogWriter, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(LogFormat, ExpandsFirstDirectiveOnly)
{
    const ExpandCase &c = GetParam();
    useFile(0xff);
    vnerrno = c.vnerr;
    // Set last before the call, because library calls made while preparing the test may change
    // errno.
    errno = c.sysErr;
    vnSysLog(LOG_ERR, c.format, "arg");
    EXPECT_EQ(readFile(path), line("2026/12/16 10:00:00", "E", c.expected));
    // The writer makes system calls of its own to reach the file, yet the caller must find errno
    // as it was.
    EXPECT_EQ(errno, c.sysErr);
}

// %M gives the text for vnerrno, %m and %k the text for errno. Only one directive is replaced: "%k
// %k %s" with EACCES becomes "Permission denied %k arg", the second %k staying as written. Row 7
// of the vnerrno texts also appends the errno text, whereas row 3 ignores errno. An errno without
// a known text gives "error 9999".
INSTANTIATE_TEST_SUITE_P(
    Table, LogFormat,
    ::testing::Values(
        ExpandCase{"SysMsg", "%s: %M", 3, ENOENT, "arg: Invalid arguments"},
        ExpandCase{"SysMsgOfSystemCallRow", "%s: %M", 7, ECONNREFUSED,
                   std::string("arg: A socket operation has failed: ") + std::strerror(ECONNREFUSED)},
        ExpandCase{"SysMsgBeforeK", "%M %k %s", 3, ENOENT, "Invalid arguments %k arg"},
        ExpandCase{"ErrnoText", "%s: %m", 0, ENOENT, "arg: No such file or directory"},
        ExpandCase{"KOnlyFirst", "%k %k %s", 0, EACCES, "Permission denied %k arg"},
        ExpandCase{"UnknownErrno", "%s %m", 0, 9999, "arg error 9999"},
        ExpandCase{"PlainFormat", "%s 100%%", 0, 0, "arg 100%"}),
    [](const ::testing::TestParamInfo<ExpandCase> &info) { return std::string(info.param.name); });

// One step of a repeat scenario: at T0 + offset log text; expect appended.
struct Step {
    // Seconds from T0, not from the step before.
    int offset;
    const char *text;
    // Exactly what the file gains in this step, a count line included; empty when the text is only
    // counted.
    std::string appended;
};

struct RepeatCase {
    const char *name;
    std::vector<Step> steps;
};

class LogRepeat : public LogWriter, public ::testing::WithParamInterface<RepeatCase> {};

// The whole file is compared after each step, so a line written too early or too late fails at its
// own step. ASSERT ends the run there, since the expected text is cumulative and later steps would
// fail too.
TEST_P(LogRepeat, CountsRepeatsWithinTheWindow)
{
    useFile(0xff);
    std::string expected;
    for (const Step &s : GetParam().steps) {
        *now = T0 + s.offset;
        vnSysLog(LOG_INFO, "%s", s.text);
        expected += s.appended;
        ASSERT_EQ(readFile(path), expected) << "after offset " << s.offset;
    }
}

// A text written at 0 is held back up to 599 seconds and written again at 600. Held-back repeats
// do not extend the window: with repeats at 10 and 500, the one at 610 is written, after a count
// of 2 dated 10:08:20, the time of the last held-back repeat. The count comes out only with the
// next written line, and not at all when nothing was held back. Only the previous text is
// compared, so a, b, a gives three lines.
INSTANTIATE_TEST_SUITE_P(
    Table, LogRepeat,
    ::testing::Values(
        RepeatCase{"RepeatAt599IsCounted",
                   {{0, "same", line("2026/12/16 10:00:00", "I", "same")},
                    {599, "same", ""},
                    {700, "other",
                     "2026/12/16 10:09:59 The previous message has occurred 1 times\n" +
                         line("2026/12/16 10:11:40", "I", "other")}}},
        RepeatCase{"RepeatAt600IsWritten",
                   {{0, "same", line("2026/12/16 10:00:00", "I", "same")},
                    {600, "same", line("2026/12/16 10:10:00", "I", "same")}}},
        RepeatCase{"WindowRunsFromLastWrittenLine",
                   {{0, "same", line("2026/12/16 10:00:00", "I", "same")},
                    {10, "same", ""},
                    {500, "same", ""},
                    {610, "same",
                     "2026/12/16 10:08:20 The previous message has occurred 2 times\n" +
                         line("2026/12/16 10:10:10", "I", "same")},
                    {620, "same", ""}}},
        RepeatCase{"DifferentTextResetsCount",
                   {{0, "a", line("2026/12/16 10:00:00", "I", "a")},
                    {1, "b", line("2026/12/16 10:00:01", "I", "b")},
                    {2, "a", line("2026/12/16 10:00:02", "I", "a")}}}),
    [](const ::testing::TestParamInfo<RepeatCase> &info) { return std::string(info.param.name); });

TEST_F(LogWriter, TenRepeatsOnStandardErrorGiveOneLineAndACount)
{
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0x7f;
    vorn::test::StderrCapture err;
    // The calls fall at 0, 5 and so on up to 45 seconds. The first is written and the other nine
    // are counted, which gives the count line its 9 and its time 10:00:45.
    for (int i = 0; i < 10; ++i) {
        *now = T0 + i * 5;
        vnSysLog(LOG_WARNING, "disk %s is full", "sda");
    }
    *now = T0 + 60;
    vnSysLog(LOG_WARNING, "disk %s is fine", "sda");
    EXPECT_EQ(err.text(), line("2026/12/16 10:00:00", "W", "disk sda is full") +
                              "2026/12/16 10:00:45 The previous message has occurred 9 times\n" +
                              line("2026/12/16 10:01:00", "W", "disk sda is fine"));
}

TEST_F(LogWriter, StandardErrorAppliesTheMask)
{
    log_dest = vorn::LOG_DEST_STDERR;
    // Bits 0 to 2, so LOG_CRIT (2) passes and LOG_ERR (3) does not.
    logmask = 0x7;
    vorn::test::StderrCapture err;
    vnSysLog(LOG_ERR, "dropped");
    vnSysLog(LOG_CRIT, "kept");
    EXPECT_EQ(err.text(), line("2026/12/16 10:00:00", "C", "kept"));
}

// sinkText takes nothing but the text, so the string it fills is reached through this pointer. It
// must point to a live string for as long as the sink is set.
std::string *sunk = nullptr;
void sinkText(std::string_view text) { sunk->append(text); }

// With a sink set, the lines meant for standard error go to it, repeats
// counted as ever, and standard error gets nothing.
TEST_F(LogWriter, StandardErrorSinkTakesTheLinesInstead)
{
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0x7f;
    std::string got;
    sunk = &got;
    vorn::stderrSink = sinkText;
    vorn::test::StderrCapture err;
    vnSysLog(LOG_WARNING, "disk %s is full", "sda");
    *now = T0 + 5;
    vnSysLog(LOG_WARNING, "disk %s is full", "sda");
    *now = T0 + 60;
    vnSysLog(LOG_WARNING, "disk %s is fine", "sda");
    // Text given straight to writeStderr takes the same way to the sink, but gets no date, label
    // or pid.
    vorn::writeStderr("a notice\n");
    // The sink comes off before the checks, because the string it fills is local to this test and
    // must not be written to after it ends.
    vorn::stderrSink = nullptr;
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(got, line("2026/12/16 10:00:00", "W", "disk sda is full") +
                       "2026/12/16 10:00:05 The previous message has occurred 1 times\n" +
                       line("2026/12/16 10:01:00", "W", "disk sda is fine") + "a notice\n");
}

// One repeat state serves vnSysLog and vnErrLog, all levels and all streams. The comparison is on
// the expanded message, so "%s" with "shared text" matches the same text given as a format.
TEST_F(LogWriter, RepeatsAreRecognisedAcrossLevelsAndStreams)
{
    useFile(0x7ff);
    vnSysLog(LOG_ERR, "shared text");
    vnSysLog(LOG_DEBUG2, "shared text");

    std::FILE *other = std::tmpfile();
    ASSERT_NE(other, nullptr);
    vnErrLog(other, "%s", "shared text");
    // An end position of 0 shows that the repeat left nothing in this stream, though the stream
    // itself had never received the text.
    std::fseek(other, 0, SEEK_END);
    EXPECT_EQ(std::ftell(other), 0);

    vnErrLog(other, "%s %d", "own line", 7);
    std::rewind(other);
    char buf[512] = "";
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, other);
    std::fclose(other);
    // The count goes to wherever the next written line goes, here the stream and not the log file
    // that holds the first "shared text". Both held-back calls are in it, and a line from vnErrLog
    // carries no level label.
    EXPECT_EQ(std::string(buf, n),
              "2026/12/16 10:00:00 The previous message has occurred 2 times\n"
              "2026/12/16 10:00:00 10.25.0 " + pid() + " own line 7\n");
    EXPECT_EQ(readFile(path), line("2026/12/16 10:00:00", "E", "shared text"));
}

// The cut applies to the message alone: LOG_MSG_SIZE - 1 characters remain, leaving one for the
// terminator, while date, label and newline are still written whole.
TEST_F(LogWriter, CutsMessageAtBufferSize)
{
    useFile(0xff);
    const std::string big(20000, 'x');
    vnSysLog(LOG_ERR, "%s", big.c_str());
    EXPECT_EQ(readFile(path),
              line("2026/12/16 10:00:00", "E", std::string(vorn::LOG_MSG_SIZE - 1, 'x')));
}

TEST_F(LogWriter, RotatesFileThatReachesTenMebibytes)
{
    useFile(0xff);
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string first = line("2026/12/16 10:00:00", "E", "fills the file");
    // truncate needs an existing file, hence the empty one above, and extends it without ten
    // mebibytes being written. The file now lacks exactly the length of the line "fills the file".
    ASSERT_EQ(truncate(path.c_str(), vorn::LOG_ROTATE_SIZE - first.size()), 0);

    vnSysLog(LOG_ERR, "fills the fil");  // one byte short of the limit
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, vorn::LOG_ROTATE_SIZE - 1);
    ASSERT_NE(stat((path + ".old").c_str(), &st), 0);

    // Cuts off the line just written, so the next one, a character longer, brings the file to the
    // limit exactly.
    ASSERT_EQ(truncate(path.c_str(), vorn::LOG_ROTATE_SIZE - first.size()), 0);
    vnSysLog(LOG_ERR, "fills the file");
    ASSERT_EQ(stat((path + ".old").c_str(), &st), 0);
    // The line is written first and the file rotated afterwards, so the line that reaches the
    // limit ends up in ".old" and the log starts empty.
    EXPECT_EQ(st.st_size, vorn::LOG_ROTATE_SIZE);
    EXPECT_EQ(readFile(path), "");

    vnSysLog(LOG_ERR, "after rotation");
    EXPECT_EQ(readFile(path), line("2026/12/16 10:00:00", "E", "after rotation"));
    EXPECT_TRUE(sys->sent.empty());
}

TEST_F(LogWriter, RotationReplacesEarlierOldFile)
{
    useFile(0xff);
    vorn::test::writeFile(path + ".old", "earlier\n");
    vorn::test::writeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), vorn::LOG_ROTATE_SIZE), 0);
    vnSysLog(LOG_ERR, "line");
    struct stat st{};
    ASSERT_EQ(stat((path + ".old").c_str(), &st), 0);
    // A file already at the limit still takes the line before it is rotated, so ".old" is larger
    // than the limit. The size also shows that the few earlier bytes were replaced.
    EXPECT_GT(st.st_size, vorn::LOG_ROTATE_SIZE);
    EXPECT_EQ(readFile(path), "");
}

// The messages ("round ...") of the lines in a log file's text.
std::set<std::string> messagesIn(const std::string &text)
{
    std::set<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // The search may run into a later line or return npos, the largest value; both fail the
        // test against end. The zero bytes that truncate left before the first line are skipped by
        // the search as well.
        const std::size_t at = text.find("round ", start);
        if (at < end)
            found.insert(text.substr(at, end - at));
    }
    return found;
}

// Several processes write one log across its rotation, all finding the file
// full at once. Each line must be in the log or in ".old": a second rotation
// of the same full file would put the fresh log over the ".old" just made.
// The race needs luck to show, so the run is repeated.
TEST_F(LogWriter, ConcurrentWritersAcrossRotationLoseNoLine)
{
    constexpr int ROUNDS = 8;
    constexpr int WRITERS = 6;
    constexpr int LINES = 40;
    useFile(0xff);
    for (int round = 0; round < ROUNDS; ++round) {
        unlink((path + ".old").c_str());
        vorn::test::writeFile(path, "");
        // One byte short: the first line of any writer fills the file.
        ASSERT_EQ(truncate(path.c_str(), vorn::LOG_ROTATE_SIZE - 1), 0);

        // The pipe carries no data. A read on it returns 0 only when every write end is closed, so
        // the writers wait until the parent closes its own.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < WRITERS; ++w) {
            const pid_t pid = fork();
            if (pid < 0)
                break;
            if (pid == 0) {
                // Without this the child would hold a write end itself, and its read would never
                // see the end of the pipe.
                close(go[1]);
                char c;
                // End of file returns 0 and ends the loop; only a read broken off by a signal is
                // repeated.
                while (read(go[0], &c, 1) < 0 && errno == EINTR) {
                }
                for (int l = 0; l < LINES; ++l)
                    vnSysLog(LOG_ERR, "round %d writer %d line %d", round, w, l);
                // _exit skips the destructors and exit handlers that belong to the parent, the
                // test's temporary directory among them. The child's fake system log is its own
                // copy, so the exit status is what tells the parent about lines that went there.
                _exit(sys->sent.empty() ? 0 : 1);
            }
            writers.push_back(pid);
        }
        // Closing the pipe starts every writer at once.
        close(go[0]);
        close(go[1]);
        for (pid_t pid : writers) {
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "a writer fell back to the system log";
        }
        // Checked only now, so that after a failed fork the writers already started are still
        // released and waited for.
        ASSERT_EQ(writers.size(), std::size_t(WRITERS));

        // The 240 short lines of a round come nowhere near the limit again, so one rotation is
        // expected and the log and ".old" together should hold them all.
        std::set<std::string> found = messagesIn(readFile(path));
        found.merge(messagesIn(readFile(path + ".old")));
        int missing = 0;
        for (int w = 0; w < WRITERS; ++w) {
            for (int l = 0; l < LINES; ++l) {
                const std::string msg = "round " + std::to_string(round) + " writer " +
                                        std::to_string(w) + " line " + std::to_string(l);
                missing += found.count(msg) == 0;
            }
        }
        ASSERT_EQ(missing, 0) << "of " << WRITERS * LINES << " lines in round " << round;
    }
}

// Room left for the log file when a line is written: none, or part of a line.
class LogFileWriteFails : public LogWriter, public ::testing::WithParamInterface<rlim_t> {};

// A line that the file does not take whole goes to the system log, as one
// that finds the file unusable does; once the file takes lines again, the
// same text is written there, not counted as a repeat of a line never written,
// and on a line of its own.
TEST_P(LogFileWriteFails, SendsLineToSystemLogInstead)
{
    useFile(0xff);
    const std::string earlier = line("2026/12/16 10:00:00", "E", "earlier");
    vnSysLog(LOG_ERR, "earlier");
    ASSERT_EQ(readFile(path), earlier);
    const rlim_t room = GetParam();

    // The lowered limit and the ignored signal stay out of the test process. The body reports
    // through its number, whose meanings are listed at the check below.
    const int failed = vorn::test::runInChild([&] {
        // Past the limit a write fails with EFBIG, as on a full disk, instead
        // of the signal ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // With room 0 the write fails at once. With room 10 there is space for just the date,
        // "2026/12/16", so the line can be taken in part.
        limit.rlim_cur = earlier.size() + room;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 100;
        vnSysLog(LOG_ERR, "lost %d", 1);
        if (sys->sent.size() != 1 || sys->sent[0].text != "lost 1" ||
            sys->sent[0].priority != LOG_ERR)
            return 1;
        if (log_dest != vorn::LOG_DEST_SYSLOG)
            return 2;
        // Only the soft limit was lowered, and a process may raise that up to the hard limit
        // without privileges.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Same text at the same clock time, well within the repeat window: it would be held back
        // if the lost line had been remembered as written.
        vnSysLog(LOG_ERR, "lost %d", 1);
        const std::string text = readFile(path);
        const std::string again = line("2026/12/16 10:00:00", "E", "lost 1");
        // Only the end of the file is compared, since a fragment of the cut line may lie in
        // between. The size test comes first because the subtraction is unsigned.
        if (text.size() < again.size() || text.substr(text.size() - again.size()) != again)
            return 3;
        // The cut line's fragment, if any, ends a line of its own: the line
        // after it starts on the next, not behind it.
        const std::size_t start = text.size() - again.size();
        if (start != earlier.size() && (start == 0 || text[start - 1] != '\n'))
            return 5;
        return log_dest == vorn::LOG_DEST_FILE ? 0 : 4;
    });
    EXPECT_EQ(failed, 0) << "1: not in the system log, 2: stayed on the file, "
                            "3: not written when the file took lines again, 4: not back on the file, "
                            "5: written behind the cut line's fragment";
}

INSTANTIATE_TEST_SUITE_P(Room, LogFileWriteFails, ::testing::Values(rlim_t{0}, rlim_t{10}));

enum class Planted { Symlink, HardLink, Fifo, Directory };

class LogFileRefused : public LogWriter, public ::testing::WithParamInterface<Planted> {};

// None of these may be written through. The two links share a target whose content would show it,
// and a blocking open for writing would hang on a FIFO that has no reader.
TEST_P(LogFileRefused, SendsLineToSystemLogInstead)
{
    const std::string target = dir.file("target");
    vorn::test::writeFile(target, "keep\n");
    switch (GetParam()) {
    case Planted::Symlink:
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    case Planted::HardLink:
        ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
        break;
    case Planted::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Planted::Directory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    }
    useFile(0xff);
    vnSysLog(LOG_ERR, "secret %d", 1);
    // A second, different text shows that the file is refused again on the next line and that this
    // line is not lost either.
    vnSysLog(LOG_ERR, "secret %d", 2);

    EXPECT_EQ(readFile(target), "keep\n");
    EXPECT_EQ(log_dest, vorn::LOG_DEST_SYSLOG);
    ASSERT_EQ(sys->sent.size(), 2u);
    EXPECT_EQ(sys->sent[0].text, "secret 1");
    EXPECT_EQ(sys->sent[0].priority, LOG_ERR);
    EXPECT_EQ(sys->sent[1].text, "secret 2");
    ASSERT_FALSE(sys->openedIdents.empty());
    EXPECT_EQ(sys->openedIdents.front(), "app");
}

INSTANTIATE_TEST_SUITE_P(Links, LogFileRefused,
                         ::testing::Values(Planted::Symlink, Planted::HardLink, Planted::Fifo,
                                           Planted::Directory));

TEST_F(LogWriter, ReturnsToFileWhenItCanBeUsedAgain)
{
    const std::string target = dir.file("target");
    vorn::test::writeFile(target, "");
    ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
    useFile(0xff);
    vnSysLog(LOG_ERR, "to the system log");
    ASSERT_EQ(log_dest, vorn::LOG_DEST_SYSLOG);

    // Removes the refused name only; the target lives on under its own name and must still be
    // empty at the end.
    ASSERT_EQ(unlink(path.c_str()), 0);
    const int closesBefore = sys->closes;
    vnSysLog(LOG_ERR, "to the file");
    EXPECT_EQ(log_dest, vorn::LOG_DEST_FILE);
    // Going back to the file closes the system log once, so the count is compared with its value
    // just before the call.
    EXPECT_EQ(sys->closes, closesBefore + 1);
    EXPECT_EQ(readFile(path), line("2026/12/16 10:00:00", "E", "to the file"));
    EXPECT_EQ(readFile(target), "");
    ASSERT_EQ(sys->sent.size(), 1u);
}

// A masked level is dropped for good; only a line the file should have taken falls back to the
// system log.
TEST_F(LogWriter, FileLevelOutsideMaskIsDroppedNotSentElsewhere)
{
    useFile(0x7);
    vnSysLog(LOG_ERR, "dropped");
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(sys->sent.empty());
}

TEST_F(LogWriter, SystemLogHoldsBackRunsOfTheSameText)
{
    useSysLog(0x7ff);
    // Of each run the first is sent, then ten are held back and the next is sent: calls 1, 12 and
    // 23. Unlike the file, the system log gets no count line.
    for (int i = 0; i < 23; ++i)
        vnSysLog(LOG_DEBUG2, "same");
    vnSysLog(LOG_NOTICE, "new %s", "text");
    ASSERT_EQ(sys->sent.size(), 4u);  // the first, the 12th, the 23rd, then the new one
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sys->sent[i].text, "same");
        EXPECT_EQ(sys->sent[i].priority, LOG_DEBUG);  // debug levels above 7 go as 7
    }
    EXPECT_EQ(sys->sent[3].text, "new text");
    EXPECT_EQ(sys->sent[3].priority, LOG_NOTICE);
    // 23 repeats and one new text make 24 calls, so the held-back ones close the system log too.
    EXPECT_EQ(sys->closes, 24);  // closed after every line
    for (const std::string &ident : sys->openedIdents)
        EXPECT_EQ(ident, "app");
}

TEST_F(LogWriter, SystemLogAppliesMaskAndExpansion)
{
    useSysLog(0x3f);
    vnSysLog(LOG_INFO, "dropped");
    vnerrno = VNERR_MALLOC;
    vnSysLog(LOG_ERR, "failed: %M");
    ASSERT_EQ(sys->sent.size(), 1u);
    EXPECT_EQ(sys->sent[0].text, "failed: Memory allocation failed");
}

// Neither useFile nor useSysLog is called, and even the most urgent level must not get out.
TEST_F(LogWriter, NothingPassesBeforeTheLogIsOpened)
{
    vnSysLog(LOG_EMERG, "too early");
    EXPECT_TRUE(sys->sent.empty());
}

// The value returned is the mask the system log had, while the new one goes both there and into
// logmask. The second call returns 0x1ff, so bits above the standard eight levels are kept.
TEST_F(LogWriter, SetLogMaskReturnsSystemLogsPreviousMask)
{
    sys->mask = 0x3f;
    EXPECT_EQ(vnSetLogMask(0x1ff), 0x3f);
    EXPECT_EQ(logmask, 0x1ff);
    EXPECT_EQ(vnSetLogMask(0x7), 0x1ff);
    EXPECT_EQ(logmask, 0x7);
}

// Checked on both paths, since file and system log are reached by different calls. %m makes the
// writer use errno itself as well.
TEST_F(LogWriter, KeepsErrnoForTheCaller)
{
    useFile(0xff);
    errno = EINTR;
    vnSysLog(LOG_ERR, "%m");
    EXPECT_EQ(errno, EINTR);
    useSysLog(0xff);
    errno = EAGAIN;
    vnSysLog(LOG_ERR, "%m");
    EXPECT_EQ(errno, EAGAIN);
}

struct ArgvCase {
    // Not ended by a null pointer, so argc alone bounds the reading in rows without one.
    std::vector<const char *> args;
    int argc;
    std::string expected;
};

class ArgvMsg : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(ArgvMsg, JoinsArguments)
{
    ArgvCase c = GetParam();
    EXPECT_EQ(std::string(argvmsg_(c.argc, const_cast<char **>(c.args.data()))), c.expected);
}

// Static, because the table below keeps pointers into it until the tests run.
const std::string LONG_ARG(100, 'a');

// Joining stops at argc or at a null entry, whichever comes first. The result is cut at 127
// characters: 100, a space and 26 of the second argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgvMsg,
    ::testing::Values(ArgvCase{{"vjobs", "-u", "all"}, 3, "vjobs -u all"},
                      ArgvCase{{"vjobs", "-u", "all"}, 2, "vjobs -u"},
                      ArgvCase{{"vjobs", nullptr, "all"}, 3, "vjobs"},
                      ArgvCase{{"vjobs"}, 0, ""},
                      ArgvCase{{LONG_ARG.c_str(), LONG_ARG.c_str()}, 2,
                               LONG_ARG + " " + std::string(26, 'a')}));

}  // namespace
