// Time-windowed load thresholds: plain and windowed threshold texts, the
// values that hold at a given moment, the description, and texts that fail.
#include "vorn/thresholds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "conf/support/logsink.h"
#include "vorn/clusterconf.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Checks load thresholds through what the library leaves behind: values in the sched_ and stop_
// arrays, entries in conf_, the printed description and the log lines. A plain text writes
// straight into the arrays, while a windowed text adds an entry to conf_, from which
// makeActiveThresholds later picks the values for a given time. The fixture presets both arrays to
// 7, so an untouched slot can be told from a written one. Entries pile up in conf_ across calls,
// so the loops that expect one entry free it after each case.
constexpr int R1M_AT = R1M;
constexpr float NONE = INFINIT_LOAD;

// A Tuesday, at the given hour, in UTC.
std::time_t tuesdayAt(int hour)
{
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so month 11 is December. Another day would shift
    // the weekday that the window tests depend on.
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 15;
    tm.tm_hour = hour;
    // timegm reads the fields as UTC whatever TZ says, unlike mktime.
    return timegm(&tm);
}

class Thresholds : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes local time equal UTC, so that the hours in a window text line up with those of
        // tuesdayAt; tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        const sharedConf *shared = vnReadShared("/nonexistent/vn.shared");
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null info_.
        ASSERT_NE(shared, nullptr);
        info_ = shared->vnInfo;
        for (int i = 0; i < 16; ++i) {
            sched_[i] = 7;
            stop_[i] = 7;
        }
    }
    void TearDown() override { freeThresholdConf(&conf_); }

    vnInfo *info_ = nullptr;
    float sched_[16];
    float stop_[16];
    thresholdConf conf_{};
};

struct PlainCase {
    const char *text;
    int index;
    float sched;
    float stop;
};

TEST_F(Thresholds, PlainValuesGoStraightIntoTheArrays)
{
    // Sizes end up in megabytes: 2G is 2 * 1024 = 2048, 1t is 1024 * 1024 = 1048576 and 4k is 4 /
    // 1024. A half that is left out becomes "no threshold", whose sign depends on the index:
    // positive for r1m and io, negative for mem and tmp.
    const PlainCase cases[] = {
        {"r1m 3.5/5", R1M, 3.5f, 5.0f},
        {"mem 2G/1G", MEM, 2048.0f, 1024.0f},
        {"r1m /5", R1M, NONE, 5.0f},
        {"mem /5", MEM, -NONE, 5.0f},
        {"io 4k", IO, 4.0f / 1024, NONE},
        {"swp 8M/1t", SWP, 8.0f, 1048576.0f},
        {"tmp 3", TMP, 3.0f, -NONE},
    };
    LogSink log;
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.text);
        addThreshold(sched_, stop_, c.text, &conf_, info_);
        // Checked right after each call, because a later case for the same index overwrites the
        // slot.
        EXPECT_FLOAT_EQ(sched_[c.index], c.sched);
        EXPECT_FLOAT_EQ(stop_[c.index], c.stop);
    }
    EXPECT_EQ(conf_.numThreshold, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Thresholds, TextsThatDoNotParseAreReportedAndChangeNothing)
{
    LogSink log;
    // In "r1m 2/x" the first half is valid, so it also shows that a half-read pair is not stored:
    // the r1m slot must still hold 7 at the end.
    for (const char *text : {"r1m x", "bogus 1", "r1m", "r1m /", "ncpus 4", "r1m 2/x"}) {
        SCOPED_TRACE(text);
        addThreshold(sched_, stop_, text, &conf_, info_);
    }
    // Empty and null texts are skipped silently; the expected list holds only the six messages
    // from the loop.
    addThreshold(sched_, stop_, "", &conf_, info_);
    addThreshold(sched_, stop_, nullptr, &conf_, info_);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "addThreshold: Invalid thresholds of r1m x, ignored",
                               "addThreshold: Invalid thresholds of bogus 1, ignored",
                               "addThreshold: Invalid thresholds of r1m, ignored",
                               "addThreshold: Invalid thresholds of r1m /, ignored",
                               "addThreshold: Invalid thresholds of ncpus 4, ignored",
                               "addThreshold: Invalid thresholds of r1m 2/x, ignored"}));
    EXPECT_FLOAT_EQ(sched_[R1M_AT], 7.0f);
    EXPECT_EQ(conf_.numThreshold, 0);
}

// Means 2/4 inside the window and 1/2 outside it. Days count from 1 for Monday, so (1-5) prints as
// Mon to Fri.
const char *const WEEKDAYS_TEXT = "r1m 2/4 (1-5)8:00-18:00 1/2 default";
const char *const WEEKDAYS_PRINT =
    " ***r1m: default=1.00/2.00 value=2.00/4.00 spec \"(1-5)8:00-18:00\" Mon 08:00-18:00; Tue "
    "08:00-18:00; Wed 08:00-18:00; Thu 08:00-18:00; Fri 08:00-18:00";

TEST_F(Thresholds, AWindowedValueWithADefault)
{
    addThreshold(sched_, stop_, WEEKDAYS_TEXT, &conf_, info_);
    ASSERT_EQ(conf_.numThreshold, 1);
    const threshold &t = conf_.threshold[0];
    EXPECT_EQ(t.resIdx, R1M);
    EXPECT_FLOAT_EQ(t.loadSched, 2);
    EXPECT_FLOAT_EQ(t.loadStop, 4);
    EXPECT_FLOAT_EQ(t.defLoadSched, 1);
    EXPECT_FLOAT_EQ(t.defLoadStop, 2);
    EXPECT_STREQ(t.windows, "(1-5)8:00-18:00");
    // The default holds at once.
    EXPECT_FLOAT_EQ(sched_[R1M_AT], 1);
    EXPECT_FLOAT_EQ(stop_[R1M_AT], 2);
    EXPECT_STREQ(printThresholdConf(&conf_, info_), WEEKDAYS_PRINT);
}

TEST_F(Thresholds, TheValuesThatHoldAtAMoment)
{
    addThreshold(sched_, stop_, WEEKDAYS_TEXT, &conf_, info_);
    const std::time_t ten = tuesdayAt(10);
    makeActiveThresholds(sched_, stop_, &conf_, ten, info_);
    EXPECT_FLOAT_EQ(sched_[R1M_AT], 2);
    EXPECT_FLOAT_EQ(stop_[R1M_AT], 4);
    // windEdge is the moment the open window closes: 10:00 plus 8 hours is 18:00.
    EXPECT_EQ(conf_.threshold[0].windEdge, ten + 8 * 3600);

    // This is seven in the evening, one hour after the window closes, so the default pair 1/2
    // comes back.
    const std::time_t seven = tuesdayAt(19);
    makeActiveThresholds(sched_, stop_, &conf_, seven, info_);
    EXPECT_FLOAT_EQ(sched_[R1M_AT], 1);
    EXPECT_FLOAT_EQ(stop_[R1M_AT], 2);
    // The window opened earlier today: its edge lies in the past.
    EXPECT_EQ(conf_.threshold[0].windEdge, seven - 11 * 3600);

    // Values that someone else set since are left alone.
    makeActiveThresholds(sched_, stop_, &conf_, ten, info_);
    // The call for ten o'clock left 2/4 in the arrays, and 9 no longer matches what it wrote. The
    // next call then leaves the whole pair alone: stop_ stays at 4 instead of falling back to 2.
    sched_[R1M_AT] = 9;
    makeActiveThresholds(sched_, stop_, &conf_, seven, info_);
    EXPECT_FLOAT_EQ(sched_[R1M_AT], 9);
    EXPECT_FLOAT_EQ(stop_[R1M_AT], 4);

    thresholdConf empty{};
    makeActiveThresholds(sched_, stop_, &empty, ten, info_);
}

struct WindowCase {
    const char *text;
    std::string print;
};

TEST_F(Thresholds, WindowListsAndDayLists)
{
    // A window without days applies to the whole week, printed from Monday to Sunday.
    const std::string daily = " Mon 08:00-18:00; Tue 08:00-18:00; Wed 08:00-18:00; Thu 08:00-18:00; "
                              "Fri 08:00-18:00; Sat 08:00-18:00; Sun 08:00-18:00";
    // The description follows the order of the week and not of the text, so (7) before (6) still
    // prints Sat first. A reversed range such as (5-1) also falls back to every day. An empty
    // print marks a text that must be rejected with at least one log line.
    const WindowCase cases[] = {
        {"r1m 2/4 8:00-18:00", " ***r1m: default=NA/NA value=2.00/4.00 spec \"8:00-18:00\"" + daily},
        // A day list with an item that is no day counts as none.
        {"r1m 2/4 (1,x)8:00-18:00", " ***r1m: default=NA/NA value=2.00/4.00 spec \"(1,x)8:00-18:00\"" + daily},
        {"r1m 2/4 (5-1)8:00-18:00", " ***r1m: default=NA/NA value=2.00/4.00 spec \"(5-1)8:00-18:00\"" + daily},
        // Hours alone stay hours when the day goes in front.
        {"r1m 2/4 (2,4)8-18", " ***r1m: default=NA/NA value=2.00/4.00 spec \"(2,4)8-18\" Tue 08:00-18:00; "
                              "Thu 08:00-18:00"},
        {"r1m 2/4 (7)22:30-23:00;(6)1:15-2", " ***r1m: default=NA/NA value=2.00/4.00 spec "
                                              "\"(7)22:30-23:00;(6)1:15-2\" Sat 01:15-02:00; Sun 22:30-23:00"},
        {"mem /1G (3)0-24:0", ""},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.text);
        LogSink log;
        addThreshold(sched_, stop_, c.text, &conf_, info_);
        if (c.print.empty()) {
            EXPECT_EQ(conf_.numThreshold, 0);
            EXPECT_FALSE(log.lines().empty());
        } else {
            ASSERT_EQ(conf_.numThreshold, 1);
            EXPECT_STREQ(printThresholdConf(&conf_, info_), c.print.c_str());
            EXPECT_TRUE(log.lines().empty());
            // These texts give no default, so adding the entry puts "no threshold" into the array
            // at once.
            EXPECT_FLOAT_EQ(sched_[R1M_AT], NONE);
        }
        // TearDown frees conf_ once more after the last case, so the call has to accept a record
        // that is already empty.
        freeThresholdConf(&conf_);
        EXPECT_EQ(conf_.threshold, nullptr);
    }
}

struct FailCase {
    const char *text;
    // The lines logged while the window is read, expected before the closing "Invalid thresholds"
    // line.
    std::vector<std::string> windowLog;
};

TEST_F(Thresholds, AFailingPairKeepsTheEntriesBeforeIt)
{
    // Each text opens with the same valid pair and window, then breaks in the second pair. The
    // message calls the whole text ignored, yet the entry for the first pair stays in conf_.
    const FailCase cases[] = {
        {"r1m 2/4 8:00-18:00 3/5", {}},
        // Day 12 cannot be written in front of a window.
        {"r1m 2/4 8:00-18:00 3/5 (12)8-9", {}},
        {"r1m 2/4 8:00-18:00 3/5 (1)8", {"Invalid time expression in threshold_window"}},
        {"r1m 2/4 8:00-18:00 3/5 (1)1:8:0-9", {"Invalid time expression in threshold_window"}},
        {"r1m 2/4 8:00-18:00 3/5 (1-2", {}},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.text);
        LogSink log;
        addThreshold(sched_, stop_, c.text, &conf_, info_);
        std::vector<std::string> expected = c.windowLog;
        expected.push_back("addThreshold: Invalid thresholds of " + std::string(c.text) + ", ignored");
        EXPECT_EQ(log.texts(), expected);
        ASSERT_EQ(conf_.numThreshold, 1);
        EXPECT_STREQ(conf_.threshold[0].windows, "8:00-18:00");
        // Outside its window, the kept entry holds no threshold (not zero).
        EXPECT_FLOAT_EQ(conf_.threshold[0].defLoadSched, NONE);
        EXPECT_FLOAT_EQ(conf_.threshold[0].defLoadStop, NONE);
        freeThresholdConf(&conf_);
    }
}

TEST_F(Thresholds, TheDescriptionStopsAtItsBufferEnd)
{
    std::string windows;
    // Builds 29 one-minute windows, from "(1-7)0:0-0:1" to "(1-7)0:56-0:57". Over seven days that
    // is 203 intervals for each entry, and six entries overrun the description buffer.
    for (int m = 0; m < 58; m += 2)
        windows += (windows.empty() ? "" : ";") + std::string("(1-7)0:") + std::to_string(m) + "-0:" +
                   std::to_string(m + 1);
    for (int e = 0; e < 6; ++e)
        addThreshold(sched_, stop_, ("r1m 2/4 " + windows).c_str(), &conf_, info_);
    ASSERT_EQ(conf_.numThreshold, 6);
    const char *text = printThresholdConf(&conf_, info_);
    // 16383 characters and the terminator fill 16384 bytes, so the text is cut and still
    // terminated.
    EXPECT_EQ(std::strlen(text), 16383u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(std::string(text).rfind(" ***r1m: default=NA/NA value=2.00/4.00 spec", 0), 0u);
    // A later, short description overwrites it.
    freeThresholdConf(&conf_);
    addThreshold(sched_, stop_, WEEKDAYS_TEXT, &conf_, info_);
    EXPECT_STREQ(printThresholdConf(&conf_, info_), WEEKDAYS_PRINT);
}

}  // namespace
}  // namespace vorn::test
