// Job identifiers, job name patterns, limit units, port placeholders, spool
// directories and the release of a week.
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "vorn/batchutil.h"

namespace {

// ---- Job identifiers ------------------------------------------------------

constexpr VN_LONG_INT TWO32 = VN_LONG_INT{1} << 32;

// The id holds the job number in its low 32 bits and the array index above them, so index 5 of job
// 1234 is 5 * 2^32 + 1234.
struct JobIdCase {
    VN_LONG_INT id;
    int job;
    int index;
};

class JobId : public ::testing::TestWithParam<JobIdCase> {};

TEST_P(JobId, BothDirections)
{
    const JobIdCase &c = GetParam();
    int job = 0;
    // Starting at -5, an index no case expects, shows that jobId64To32 stores an index of 0 too
    // and does not leave the variable untouched.
    int index = -5;
    jobId64To32(c.id, &job, &index);
    EXPECT_EQ(job, c.job);
    EXPECT_EQ(index, c.index);
    VN_LONG_INT id = 0;
    jobId32To64(&id, c.job, c.index);
    EXPECT_EQ(id, c.id);
}

// The id -1 has every bit set, so plain splitting would give a nonzero index; it has to come back
// as job -1 with index 0. The largest index, 0x3fffffff, fills the 30 bits from 32 to 61.
INSTANTIATE_TEST_SUITE_P(Table, JobId,
                         ::testing::Values(JobIdCase{5 * TWO32 + 1234, 1234, 5}, JobIdCase{1234, 1234, 0},
                                           JobIdCase{-1, -1, 0},
                                           JobIdCase{0x3fffffffLL * TWO32 + 2147483647, 2147483647, 0x3fffffff},
                                           JobIdCase{0, 0, 0}));

TEST(JobId, EdgesOfPacking)
{
    int job = 0;
    int index = 0;
    // Bits 62 and 63 are not part of the index.
    jobId64To32((VN_LONG_INT{1} << 62) | (5 * TWO32) | 7, &job, &index);
    EXPECT_EQ(job, 7);
    EXPECT_EQ(index, 5);

    // Job -1 is "no job" whatever the index.
    VN_LONG_INT id = 0;
    jobId32To64(&id, -1, 17);
    EXPECT_EQ(id, -1);
}

// ---- Job name patterns ----------------------------------------------------------

TEST(SupportJobNamePattern, StarPlaces)
{
    struct Case {
        const char *name;
        int result;
    };
    for (const Case &c : {Case{"job*", 0}, Case{"a*/b", 0}, Case{"a**", 0}, Case{"plain", 0}, Case{"*", 0},
                          Case{"", 0}, Case{"a*b", -1}, Case{"*job", -1}, Case{"a*/b*c", -1}})
        EXPECT_EQ(supportJobNamePattern(c.name), c.result) << c.name;
}

// ---- Limits -----------------------------------------------------------------

using Limits = std::array<int, 11>;

// With toKb 0 the size entries are multiplied by 1024, otherwise they are divided by it. The name
// only labels a failure.
struct ConvertCase {
    const char *name;
    int toKb;
    Limits in;
    Limits out;
};

class ConvertRLimit : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertRLimit, SizeEntriesOnly)
{
    const ConvertCase &c = GetParam();
    // convertRLimit works in place, so it gets a copy and the shared parameter stays as it was.
    Limits limits = c.in;
    convertRLimit(limits.data(), c.toKb);
    EXPECT_EQ(limits, c.out) << c.name;
}

constexpr int INF = INFINIT_INT;

// Zero, negative and INFINIT_INT entries pass through in both directions. Going to bytes, 2097151
// * 1024 = 2147482624 still fits an int, while 2097152 * 1024 is 2^31 and becomes INFINIT_INT.
// Going to KB the division drops the remainder: 1025 gives 1 and 1023 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertRLimit,
    ::testing::Values(
        // Entries 0, 6, 7, 9 and 10 are not sizes.
        ConvertCase{"to bytes", 0, {7, 1, 2, 3, 4, 5, 7, 7, 8, 7, 7},
                    {7, 1024, 2048, 3072, 4096, 5120, 7, 7, 8192, 7, 7}},
        ConvertCase{"to bytes keeps unset", 0, {0, 0, -1, INF, 0, -5, 0, 0, INF, 0, 0},
                    {0, 0, -1, INF, 0, -5, 0, 0, INF, 0, 0}},
        ConvertCase{"to bytes saturates", 0, {0, 2097151, 2097152, 2147483646, 0, 0, 0, 0, 0, 0, 0},
                    {0, 2147482624, INF, INF, 0, 0, 0, 0, 0, 0, 0}},
        ConvertCase{"to KB", 1, {2048, 1024, 1025, 1023, 0, -2048, 2048, 2048, 2147482624, 2048, 2048},
                    {2048, 1, 1, 0, 0, -2048, 2048, 2048, 2097151, 2048, 2048}},
        ConvertCase{"to KB keeps unlimited", 1, {0, INF, 0, 0, 0, INF, 0, 0, INF, 0, 0},
                    {0, INF, 0, 0, 0, INF, 0, 0, INF, 0, 0}}));

TEST(LimitIsOk, EachSizeEntryBelowTwoGigabytes)
{
    for (int entry : {1, 2, 3, 4, 5, 8}) {
        // A fresh array of zeros for each entry makes the verdict depend on that entry alone.
        Limits limits{};
        limits[entry] = 2097151;
        EXPECT_EQ(limitIsOk_(limits.data()), 1) << entry;
        limits[entry] = -1;
        EXPECT_EQ(limitIsOk_(limits.data()), 1) << entry;
        limits[entry] = 2097152;
        EXPECT_EQ(limitIsOk_(limits.data()), 0) << entry;
    }
    // Entries that are not sizes may hold even the largest value without the limits being refused.
    Limits others{};
    for (int entry : {0, 6, 7, 9, 10})
        others[entry] = INF;
    EXPECT_EQ(limitIsOk_(others.data()), 1);
}

TEST(MemLimitConvert, UnitsToKilobytes)
{
    struct Case {
        const char *text;
        int kb;
    };
    // A number without a unit counts as kilobytes. 2047G is 2047 * 1048576 = 2146435072 and fits
    // an int, whereas 2048G would be 2^31. The number itself is bounded as well: 99999999999B
    // would be only about 97 million KB, yet it is refused. A result of -1 is ambiguous, since
    // "-1B" gives it as well as text that is refused.
    for (const Case &c :
         {Case{"2M", 2048}, Case{"2m", 2048}, Case{"1024B", 1}, Case{"1023b", 0}, Case{"5", 5}, Case{"5K", 5},
          Case{"5k", 5}, Case{"1G", 1048576}, Case{"3g", 3145728}, Case{"1T", 1073741824}, Case{"1t", 1073741824},
          Case{"2047G", 2146435072}, Case{"-2M", -2048}, Case{"-1B", -1}, Case{"5X", -1}, Case{"", -1},
          // Amounts beyond 32 bits are refused rather than wrapped.
          Case{"2T", -1}, Case{"2048G", -1}, Case{"2097152M", -1}, Case{"99999999999", -1},
          Case{"99999999999B", -1}})
        EXPECT_EQ(memLimitConvert(c.text), c.kb) << c.text;
    EXPECT_EQ(memLimitConvert(nullptr), -1);
}

TEST(MemLimitConvert, LeavesTextAlone)
{
    char text[] = "64M";
    EXPECT_EQ(memLimitConvert(text), 65536);
    EXPECT_STREQ(text, "64M");
}

// ---- Option and spool texts ---------------------------------------------------

TEST(ChangeUserOptionPort, ReplacesPlaceholders)
{
    struct Case {
        const char *option;
        const char *port;
        const char *result;
    };
    // The limit applies to the rewritten text, not to the input: the 7 characters of the
    // placeholder shrink to the 4 of "6000", and 4 + 4091 is exactly 4095.
    const std::string fits = "VN_PORT" + std::string(4091, 'x');
    const std::string fitsResult = "6000" + std::string(4091, 'x');
    // The placeholder is replaced even when other letters follow it. A sign without digits is
    // dropped, and the offset ends at the first character that is not a digit, so "+2abc" adds 2
    // and keeps "abc".
    for (const Case &c : {Case{"-p VN_PORT+2", "6000", "-p 6002"}, Case{"-p VN_PORT-1 -q", "6000", "-p 5999 -q"},
                          Case{"VN_PORT", "6000", "6000"}, Case{"a=VN_PORT,b=VN_PORT+10", "6000", "a=6000,b=6010"},
                          Case{"VN_PORT+", "6000", "6000"}, Case{"VN_PORT+2abc", "6000", "6002abc"},
                          Case{"VN_PORTx", "16324", "16324x"}, Case{"", "6000", ""},
                          Case{fits.c_str(), "6000", fitsResult.c_str()}})
        EXPECT_STREQ(changeUserOptionPort(c.option, c.port), c.result) << c.option;
}

TEST(ChangeUserOptionPort, UnchangedAndRefused)
{
    const char *plain = "-p 80";
    // EXPECT_EQ on two char pointers compares addresses, so text that needs no change must come
    // back as the caller's own pointer, not as a copy.
    EXPECT_EQ(changeUserOptionPort(plain, "6000"), plain);
    const char *withPlaceholder = "VN_PORT";
    EXPECT_EQ(changeUserOptionPort(withPlaceholder, ""), withPlaceholder);
    EXPECT_EQ(changeUserOptionPort(withPlaceholder, nullptr), withPlaceholder);
    EXPECT_STREQ(changeUserOptionPort(nullptr, "6000"), "");

    // A rewritten text beyond 4095 characters.
    const std::string tooLong = "VN_PORT" + std::string(4092, 'x');
    EXPECT_EQ(changeUserOptionPort(tooLong.c_str(), "6000"), nullptr);

    // The previous result may be passed back in.
    const char *once = changeUserOptionPort("VN_PORT VN_PORT+1", "100");
    ASSERT_STREQ(once, "100 101");
    // The text passed in has no placeholder left, so the new port 200 changes nothing.
    EXPECT_STREQ(changeUserOptionPort(once, "200"), "100 101");
}

TEST(GetUnixSpoolDir, UnixPart)
{
    struct Case {
        const char *setting;
        const char *result;
    };
    // Blanks and tabs are trimmed only in front of a bar; without one, "/abs " keeps its trailing
    // blank. A relative path is accepted only when a bar follows it. An empty part before the bar
    // gives an empty string, which differs from the null for a setting that is refused.
    for (const Case &c : {Case{"/spool/a | \\\\srv\\spool", "/spool/a"}, Case{"/spool/a \t|x", "/spool/a"},
                          Case{"rel|x", "rel"}, Case{"|x", ""}, Case{"/abs", "/abs"}, Case{"/abs ", "/abs "},
                          Case{"rel", nullptr}, Case{"", nullptr}}) {
        // The copy gives the call a writable buffer that lives until the result has been compared,
        // in case the result points into it.
        std::string text = c.setting;
        const char *dir = getUnixSpoolDir(text.data());
        if (c.result == nullptr)
            EXPECT_EQ(dir, nullptr) << c.setting;
        else
            EXPECT_STREQ(dir, c.result) << c.setting;
    }
    EXPECT_EQ(getUnixSpoolDir(nullptr), nullptr);
}

// ---- Weeks -----------------------------------------------------------------------

TEST(FreeWeek, ReleasesEveryList)
{
    windows_t *week[WEEK_LISTS] = {};
    ASSERT_EQ(addWindow("5:20:0-1:6:0", week, "test"), 0);
    ASSERT_EQ(addWindow("22-6", week, "test"), 0);
    week[0] = new_wind();
    freeWeek(week);
    // The list heads must be null afterwards, since a head left pointing at released windows would
    // be released twice by the next call.
    for (windows_t *day : week)
        EXPECT_EQ(day, nullptr);
    freeWeek(week);  // an empty week is released again harmlessly
}

}  // namespace
