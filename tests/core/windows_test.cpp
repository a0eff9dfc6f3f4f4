// Weekly time windows: time texts, window texts to weeks, and moments to
// open or closed with the next change.
#include "vorn/windows.h"

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/support/memory_limit.h"

namespace {

// ---- parse_time -----------------------------------------------------------

struct TimeCase {
    const char *text;
    // The hour and day of a row are compared only when this is 0; in the rows with -1 they are
    // filler.
    int result;
    float hour;
    // 0 when the text names no day, otherwise 1 for Monday to 7 for Sunday.
    int day;
};

class ParseTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTime, ReadsHourAndDay)
{
    const TimeCase &c = GetParam();
    // parse_time writes into the text it reads, so it gets a copy and not the literal of the
    // table.
    std::string text = c.text;
    // No row expects -99, so a parse that returns 0 without setting an output fails the comparison
    // below.
    float hour = -99;
    int day = -99;
    ASSERT_EQ(parse_time(text.data(), &hour, &day), c.result) << c.text;
    if (c.result == 0) {
        EXPECT_FLOAT_EQ(hour, c.hour) << c.text;
        EXPECT_EQ(day, c.day) << c.text;
    }
}

// The number of parts decides what each one means: one is an hour, two are hour and minute, three
// are day, hour and minute. So "1:8" is 1 + 8/60 with no day, while "1:8:30" is Monday at 8.5. The
// hour ends at 23 and the minute at 59.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTime,
    ::testing::Values(
        TimeCase{"8", 0, 8.0f, 0}, TimeCase{"8:30", 0, 8.5f, 0}, TimeCase{"1:8:30", 0, 8.5f, 1},
        TimeCase{"0:8:0", 0, 8.0f, 7},  // 0 and 7 are both Sunday
        TimeCase{"7:23:59", 0, 23.0f + 59.0f / 60.0f, 7},
        TimeCase{"1:8", 0, 1.0f + 8.0f / 60.0f, 0},  // two parts are hour and minute
        TimeCase{"0", 0, 0.0f, 0}, TimeCase{"24", -1, 0, 0}, TimeCase{"8:60", -1, 0, 0},
        TimeCase{"8:1:2:3", -1, 0, 0}, TimeCase{"8:0:0", -1, 0, 0},  // no day 8
        TimeCase{"", -1, 0, 0}, TimeCase{"8:", -1, 0, 0}, TimeCase{":30", -1, 0, 0},
        TimeCase{"-1", -1, 0, 0}, TimeCase{"8a", -1, 0, 0}, TimeCase{"8.5", -1, 0, 0}));

TEST(ParseTime, CutsTextAtColons)
{
    char text[] = "1:8:30";
    float hour;
    int day;
    ASSERT_EQ(parse_time(text, &hour, &day), 0);
    // The first colon has become the end of the string. A caller that still needs its text has to
    // pass a copy.
    EXPECT_STREQ(text, "1");
}

// ---- addWindow ------------------------------------------------------------

// A week owned by a test, released at its end.
struct Week {
    // One linked list per day, Monday at 1 to Sunday at 7. The heads start as null so that
    // addWindow finds an empty week and the destructor can visit lists that were never filled.
    windows_t *days[WEEK_LISTS] = {};
    ~Week()
    {
        // Visits the empty lists too, so delWindow has to accept a null head.
        for (windows_t *&d : days)
            delWindow(d);
    }
};

std::string hours(float h)
{
    // Default stream formatting drops trailing zeros: 8.0 prints as "8" and 8.5 as "8.5", which is
    // how the tables spell them.
    std::ostringstream out;
    out << h;
    return out.str();
}

// A day's list as "open-close" items joined by ','; "" for an empty list.
std::string dayText(const windows_t *wp)
{
    std::string text;
    // Items come out in list order, so an expected text such as "8/18,22/25,-1/6" checks the order
    // of the list as well as its intervals.
    for (; wp != nullptr; wp = wp->nextwind) {
        if (!text.empty())
            text += ',';
        // A slash stands between the two hours, which keeps an opening before midnight readable,
        // as in "-1/6".
        text += hours(wp->opentime) + "/" + hours(wp->closetime);
    }
    return text;
}

std::vector<std::string> weekText(const Week &w)
{
    std::vector<std::string> days;
    // Starts at 1, so list 0 never shows up in the text; BuildsWeek checks that one by itself.
    for (int d = 1; d < WEEK_LISTS; ++d)
        days.push_back(dayText(w.days[d]));
    return days;
}

// The expected week when every day holds the same list, as after a window that names no day.
std::vector<std::string> everyDay(const std::string &text)
{
    return std::vector<std::string>(7, text);
}

struct WeekCase {
    // Added to one week in this order, so a row can also check that the order does not change the
    // result.
    std::vector<std::string> windows;
    // Monday first.
    std::vector<std::string> week;
};

class AddWindow : public ::testing::TestWithParam<WeekCase> {};

TEST_P(AddWindow, BuildsWeek)
{
    const WeekCase &c = GetParam();
    Week w;
    for (const std::string &text : c.windows)
        ASSERT_EQ(addWindow(text.c_str(), w.days, "test"), 0) << text;
    EXPECT_EQ(weekText(w), c.week);
    // Sunday is kept under 7 even when the text calls it day 0, so list 0 has to stay empty.
    EXPECT_EQ(w.days[0], nullptr);
}

// Both hours lie past 24, so no hour of a day falls inside. A day without opening hours holds this
// marker and not an empty list.
const std::string CLOSED = "25/25";

// An interval that runs over midnight is split: -1 stands for open from before the day and 25 for
// open beyond its end. "22-6" therefore gives each day 22/25 and -1/6. With "8-18" present, "17-6"
// stretches the evening to 8/25, while -1/6 ends before 8 and stays separate. Equal ends make an
// empty window, which leaves a day closed unless another window opens it.
INSTANTIATE_TEST_SUITE_P(
    Table, AddWindow,
    ::testing::Values(
        WeekCase{{"8-18"}, everyDay("8/18")},
        WeekCase{{"8:30-18:15"}, everyDay("8.5/18.25")},
        WeekCase{{"22-6"}, everyDay("22/25,-1/6")},
        WeekCase{{"8-8"}, everyDay(CLOSED)},
        // Friday evening to Monday morning closes Tuesday to Thursday.
        WeekCase{{"5:20:0-1:6:0"}, {"-1/6", CLOSED, CLOSED, CLOSED, "20/25", "-1/25", "-1/25"}},
        // Day 0 is Sunday.
        WeekCase{{"0:8:0-0:18:0"}, {CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, CLOSED, "8/18"}},
        WeekCase{{"3:9:0-3:9:0"}, everyDay(CLOSED)},
        // Sunday to Tuesday wraps past the week's end.
        WeekCase{{"7:12:0-2:8:0"}, {"-1/25", "-1/8", CLOSED, CLOSED, CLOSED, CLOSED, "12/25"}},
        WeekCase{{"8-12", "11-14"}, everyDay("8/14")},
        WeekCase{{"8-10", "12-14"}, everyDay("8/10,12/14")},
        WeekCase{{"8-10", "10-12"}, everyDay("8/12")},  // touching windows join
        // One window bridging three joins them all.
        WeekCase{{"8-10", "12-14", "16-18", "9-17"}, everyDay("8/18")},
        WeekCase{{"16-18", "8-10", "9-17"}, everyDay("8/18")},
        // Near the day's ends an interval is widened to before and after the day.
        WeekCase{{"8-18", "0-9"}, everyDay("-1/18")},
        WeekCase{{"8-18", "22-6"}, everyDay("8/18,22/25,-1/6")},
        WeekCase{{"8-18", "17-6"}, everyDay("8/25,-1/6")},
        // The closed marker gives way to the first real interval of its day.
        WeekCase{{"1:8:0-1:12:0", "14-16"}, {"8/12,14/16", "14/16", "14/16", "14/16", "14/16", "14/16", "14/16"}},
        WeekCase{{"8-18", "8-8"}, everyDay("8/18")}));

struct BadWindowCase {
    const char *text;
    // Only a part of the logged line, looked up with find, so whatever the logger puts around it
    // does not matter.
    const char *message;
};

class AddWindowRefused : public ::testing::TestWithParam<BadWindowCase> {};

TEST_P(AddWindowRefused, LogsAndLeavesWeek)
{
    const BadWindowCase &c = GetParam();
    // Sends the log to standard error, where the capture below can pick the message up.
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0x7ff;
    Week w;
    // The week must already hold something, or a refusal that damaged existing windows would go
    // unseen.
    ASSERT_EQ(addWindow("8-9", w.days, "first"), 0);
    const std::vector<std::string> before = weekText(w);

    ::testing::internal::CaptureStderr();
    // The third argument names the source of the text and comes back in the message, as in
    // "Invalid time expression in hosts".
    EXPECT_EQ(addWindow(c.text, w.days, "hosts"), -1) << c.text;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
    EXPECT_EQ(weekText(w), before);
}

// Either both ends name a day or neither does; a day on one side only is ambiguous. Without days
// "22-6" wraps into the next morning, but a window whose two ends name the same day may not close
// before it opens.
INSTANTIATE_TEST_SUITE_P(
    Table, AddWindowRefused,
    ::testing::Values(BadWindowCase{"8", "Invalid time expression in hosts"},
                      BadWindowCase{"8-", "Invalid time expression in hosts"},
                      BadWindowCase{"-8", "Invalid time expression in hosts"},
                      BadWindowCase{"8-24", "Invalid time expression in hosts"},
                      BadWindowCase{"8:60-9", "Invalid time expression in hosts"},
                      BadWindowCase{"1:8:0-18", "Ambiguous time in hosts"},
                      BadWindowCase{"8-1:18:0", "Ambiguous time in hosts"},
                      // The same day closing before it opens.
                      BadWindowCase{"1:18:0-1:8:0", "Ambiguous time in hosts"}));

TEST(AddWindow, LeavesTextWhole)
{
    // parse_time cuts its text at the colons, and this window has two on each side, so a cut in
    // the caller's string would show here.
    const std::string text = "5:20:0-1:6:0";
    std::string passed = text;
    Week w;
    ASSERT_EQ(addWindow(passed.c_str(), w.days, "test"), 0);
    EXPECT_EQ(passed, text);
}

TEST(AddWindow, MemoryExhaustionLosesOnlyTheNewInterval)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    Week w;
    ASSERT_EQ(addWindow("8-10", w.days, "test"), 0);
    // The callback reports by number: 1 or 2 for a call that returned an error, 11 to 17 for the
    // day whose list is wrong, 20 or 21 for the empty week, and 0 when everything held.
    const int rc = vorn::test::runWithMemoryExhausted([&] {
        // Joining an overlapping interval needs no new window.
        if (addWindow("9-11", w.days, "test") != 0)
            return 1;
        // A separate interval needs one, and is lost.
        if (addWindow("12-14", w.days, "test") != 0)
            return 2;
        // 8-10 joined with 9-11 gives 8 to 11 on each day, and no second window may follow because
        // 12-14 was lost.
        for (int d = 1; d < WEEK_LISTS; ++d) {
            const windows_t *wp = w.days[d];
            if (wp == nullptr || wp->opentime != 8.0f || wp->closetime != 11.0f || wp->nextwind != nullptr)
                return 10 + d;
        }
        // Starting from nothing, each interval and each closed marker would need a new window. The
        // call still returns 0 and the lists stay null, so a return of 0 does not prove that the
        // window was stored.
        windows_t *empty[WEEK_LISTS] = {};
        if (addWindow("1:8:0-3:8:0", empty, "test") != 0)
            return 20;
        for (windows_t *day : empty) {
            if (day != nullptr)
                return 21;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// ---- mergeW ---------------------------------------------------------------

struct MergeCase {
    // The window before the call; the next pair is the interval offered to it.
    float wopen, wclose;
    float open, close;
    // 1 when the offer is dealt with, also when it adds nothing; 0 when it lies apart and would
    // need a window of its own.
    int result;
    float nopen, nclose;
};

class MergeW : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeW, Merges)
{
    const MergeCase &c = GetParam();
    // mergeW changes the window in place, so one on the stack without a successor is enough.
    windows_t w{nullptr, c.wopen, c.wclose};
    EXPECT_EQ(mergeW(&w, c.open, c.close), c.result);
    EXPECT_FLOAT_EQ(w.opentime, c.nopen);
    EXPECT_FLOAT_EQ(w.closetime, c.nclose);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeW,
    ::testing::Values(MergeCase{-1, 25, 8, 9, 1, -1, 25},     // already all day
                      MergeCase{8, 18, -1, 25, 1, -1, 25},    // whole day offered
                      MergeCase{8, 18, 25, 25, 1, 8, 18},     // closed marker adds nothing
                      MergeCase{8, 18, 20, 19, 1, 8, 18},     // empty interval adds nothing
                      MergeCase{25, 25, 0, 24, 1, 0, 24},     // marker takes it as given
                      MergeCase{8, 18, 0, 9, 1, -1, 18},      // widened to the day's start
                      MergeCase{8, 18, 17, 24, 1, 8, 25},     // and to its end
                      MergeCase{8, 18, 18, 20, 1, 8, 20},     // touching joins
                      MergeCase{8, 18, 19, 20, 0, 8, 18},     // apart after
                      MergeCase{8, 18, 2, 7.5f, 0, 8, 18}));  // apart before

// ---- getDayHour and checkWindow ---------------------------------------------

// Monday 2026-12-14 00:00:00 UTC.
constexpr std::time_t MONDAY = 1797206400;

// Offset 0 is Monday, 6 is Sunday and 7 the Monday after. Days of 86400 seconds are exact here
// because UTC has no clock changes.
std::time_t at(int dayOffset, int h, int m, int s = 0)
{
    return MONDAY + dayOffset * 86400 + h * 3600 + m * 60 + s;
}

class UtcClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The constants above are in UTC, so the process's zone is set to match, replacing any TZ
        // already there. tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(UtcClock, DayHourOfMoment)
{
    struct Case {
        std::time_t now;
        short day;
        float hour;
    };
    // Seconds are dropped and not rounded: 9:30:45 is still 9.5, and the last second of Sunday
    // still belongs to day 7.
    for (const Case &c : {Case{at(0, 9, 30, 45), 1, 9.5f}, Case{at(2, 10, 0), 3, 10.0f},
                          Case{at(6, 23, 59, 59), 7, 23.0f + 59.0f / 60.0f}, Case{at(7, 0, 0), 1, 0.0f}}) {
        dayhour dh{};
        getDayHour(&dh, c.now);
        EXPECT_EQ(dh.day, c.day) << c.now;
        EXPECT_FLOAT_EQ(dh.hour, c.hour) << c.now;
    }
}

struct CheckCase {
    const char *name;
    std::time_t now;
    float open, close;
    // checkWindow reads and updates both the state and the edge, so each row gives their values
    // before and after the call.
    int activeBefore;
    std::time_t edgeBefore;
    int active;
    std::time_t edge;
};

// Later than the edges computed in the table, so it plays the part of "no edge found yet".
constexpr std::time_t FAR = 4102444800;  // 2100-01-01

class CheckWindow : public UtcClock, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckWindow, OpenStateAndNextEdge)
{
    const CheckCase &c = GetParam();
    dayhour dh{};
    // Day and hour have to come from the same moment that is passed as now, since the edge is now
    // plus the distance from this hour.
    getDayHour(&dh, c.now);
    windows_t w{nullptr, c.open, c.close};
    int active = c.activeBefore;
    std::time_t edge = c.edgeBefore;
    checkWindow(&dh, &active, &edge, &w, c.now);
    EXPECT_EQ(active, c.active) << c.name;
    EXPECT_EQ(edge, c.edge) << c.name << ": off by " << (edge - c.edge);
}

// Opening is inclusive and closing exclusive: at 18:00 the window 8-18 is already shut. At 9:20:41
// the hour counts as 9:20, so the 8 h 40 min to closing are added to now and the edge carries the
// 41 seconds. For a window already over, the edge goes back to its opening: from 9:30 to -1 is
// 10.5 hours before now.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckWindow,
    ::testing::Values(
        CheckCase{"inside", at(0, 9, 30), 8, 18, 0, FAR, 1, at(0, 18, 0)},
        // Whole seconds: no rounding of the edge to a coarse float step.
        CheckCase{"inside odd minute", at(0, 9, 20), 8, 18, 0, FAR, 1, at(0, 18, 0)},
        CheckCase{"seconds ignored", at(0, 9, 20, 41), 8, 18, 0, FAR, 1, at(0, 18, 0, 41)},
        CheckCase{"before opening", at(0, 9, 30), 12, 14, 0, FAR, 0, at(0, 12, 0)},
        CheckCase{"at opening", at(0, 8, 0), 8, 18, 0, FAR, 1, at(0, 18, 0)},
        CheckCase{"at closing", at(0, 18, 0), 8, 18, 0, FAR, 0, at(0, 8, 0)},
        CheckCase{"closed marker", at(0, 9, 30), 25, 25, 0, FAR, 0, at(1, 0, 0)},
        CheckCase{"all day", at(3, 23, 59), -1, 25, 0, FAR, 1, at(4, 1, 0)},
        // An open time already past today lies before now.
        CheckCase{"morning window past", at(0, 9, 30), -1, 6, 0, FAR, 0, at(0, 9, 30) - 10 * 3600 - 1800},
        CheckCase{"earlier edge kept", at(0, 9, 30), 8, 18, 0, at(0, 10, 0), 1, at(0, 10, 0)},
        CheckCase{"active never reset", at(0, 9, 30), 12, 14, 1, FAR, 1, at(0, 12, 0)},
        CheckCase{"sunday evening", at(6, 21, 45), 20, 25, 0, FAR, 1, at(6, 21, 45) + 3 * 3600 + 900}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in the name of a parameterized
        // test, so the spaces have to go.
        std::string name = info.param.name;
        for (char &ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(UtcClock, WeekDrivesChecks)
{
    // The windows a reader builds, looked at as a reader does: from the end
    // of the day, earlier for each window of the day; a morning window already
    // past gives an edge before now.
    Week w;
    ASSERT_EQ(addWindow("5:20:0-1:6:0", w.days, "test"), 0);
    // Monday now holds -1/6 and 12/13, Tuesday's closed marker has given way to 12/13, and
    // Saturday, open all day, has absorbed the new interval.
    ASSERT_EQ(addWindow("12-13", w.days, "test"), 0);
    struct Case {
        std::time_t now;
        int active;
        std::time_t edge;
    };
    // Monday at 7:00 is the case of the past window: from hour 7 back to -1 is 8 hours, which
    // gives 23:00 on Sunday, and the 12:00 opening of the second window is later and does not
    // replace it.
    for (const Case &c : {Case{at(0, 5, 0), 1, at(0, 6, 0)}, Case{at(0, 7, 0), 0, MONDAY - 3600},
                          Case{at(1, 12, 30), 1, at(1, 13, 0)}, Case{at(1, 14, 0), 0, at(1, 12, 0)},
                          Case{at(5, 3, 0), 1, at(6, 0, 0)}}) {
        dayhour dh{};
        getDayHour(&dh, c.now);
        int active = 0;
        // The midnight that ends the day is the latest edge possible. On Saturday at 3:00 the
        // window closes at hour 25, one hour after that midnight, so the edge stays at midnight.
        std::time_t edge = c.now + static_cast<std::time_t>((24.0 - dh.hour) * 3600.0);
        // The windows of a day share active and edge: one open window is enough to set active, and
        // the earliest edge remains.
        for (const windows_t *wp = w.days[dh.day]; wp != nullptr; wp = wp->nextwind)
            checkWindow(&dh, &active, &edge, wp, c.now);
        EXPECT_EQ(active, c.active) << c.now;
        EXPECT_EQ(edge, c.edge) << c.now;
    }
}

}  // namespace
