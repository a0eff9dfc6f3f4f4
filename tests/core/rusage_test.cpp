// The portable resource-usage record: sums, conversions and its text form.
#include "vorn/rusage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// A figure of -1 means missing, not a number to add: 2.5 and -1 give 2.5, and two missing figures
// give -1 rather than -2. The sum is left in the first record.
TEST(VnRusageAdd, MissingFiguresKeepThePresentOne)
{
    struct Case {
        double a;
        double b;
        double sum;
    } cases[] = {{2.5, -1, 2.5}, {-1, 2.5, 2.5}, {-1, -1, -1}, {2.5, 1.0, 3.5}, {0, 0, 0}};
    for (Case c : cases) {
        vnRusage a;
        vnRusage b;
        cleanVNRusage(&a);
        cleanVNRusage(&b);
        a.ru_utime = c.a;
        b.ru_utime = c.b;
        a.ru_nivcsw = c.a;
        b.ru_nivcsw = c.b;
        vnRusageAdd_(&a, &b);
        EXPECT_EQ(a.ru_utime, c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(a.ru_nivcsw, c.sum) << c.a << " + " << c.b;
        // Set in neither record, so it must stay missing.
        EXPECT_EQ(a.ru_stime, -1);
    }
}

TEST(VnRusageConvert, SplitsSecondsAndSaturates)
{
    vnRusage v;
    cleanVNRusage(&v);
    v.ru_utime = 1.25;
    // Far beyond the range of a 64-bit integer, where a plain cast is undefined behaviour, so the
    // conversion has to clamp.
    v.ru_maxrss = 1e300;
    // The fraction is cut off, not rounded: 42.9 becomes 42.
    v.ru_minflt = 42.9;
    rusage u{};
    vnRuVn2Unix(&v, &u);
    EXPECT_EQ(u.ru_utime.tv_sec, 1);
    EXPECT_EQ(u.ru_utime.tv_usec, 250000);
    // A missing time is carried by tv_sec alone, with tv_usec zero; cleanRusage, checked in the
    // next test, sets tv_usec to -1 as well.
    EXPECT_EQ(u.ru_stime.tv_sec, -1);
    EXPECT_EQ(u.ru_stime.tv_usec, 0);
    EXPECT_EQ(u.ru_maxrss, INT64_MAX);
    EXPECT_EQ(u.ru_minflt, 42);
    EXPECT_EQ(u.ru_nswap, -1);
}

TEST(VnRusageConvert, FiguresTheSystemLacksBecomeMissing)
{
    rusage u{};
    u.ru_utime = {2, 500000};
    u.ru_majflt = 3;
    // Starts zeroed, so each -1 below must have been written by the conversion.
    vnRusage v{};
    vnRuUnix2Vn(&u, &v);
    EXPECT_EQ(v.ru_utime, 2.5);
    EXPECT_EQ(v.ru_majflt, 3);
    EXPECT_EQ(v.ru_ismrss, -1);
    EXPECT_EQ(v.ru_ioch, -1);
    EXPECT_EQ(v.ru_exutime, -1);

    cleanRusage(&u);
    EXPECT_EQ(u.ru_utime.tv_usec, -1);
    EXPECT_EQ(u.ru_nivcsw, -1);
}

TEST(VnRusageText, WritesAndReadsBackNineteenFigures)
{
    vnRusage v;
    cleanVNRusage(&v);
    char *text = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&text, &len);
    ASSERT_NE(fp, nullptr);
    EXPECT_GT(vnRu2Str(fp, &v), 0);
    // The stream must be closed before text and len are read; the buffer then belongs to the
    // caller, who frees it.
    fclose(fp);
    std::string expected = " -1.000000 -1.000000";
    for (int i = 0; i < 17; i++)
        expected += " -1";
    EXPECT_EQ(std::string(text), expected);

    vnRusage back{};
    int consumed = 0;
    EXPECT_EQ(str2vnRu(text, &back, &consumed), 19);
    EXPECT_EQ(consumed, static_cast<int>(expected.size()));
    EXPECT_EQ(back.ru_exutime, -1);
    free(text);

    EXPECT_EQ(str2vnRu(" 1.5 2 x 4", &back, &consumed), 2);
    EXPECT_EQ(back.ru_utime, 1.5);
    // Reading stops at the x. The six characters are the leading blank, 1.5, a blank and 2; the
    // blank before the x is not counted.
    EXPECT_EQ(consumed, 6);
}

} // namespace
