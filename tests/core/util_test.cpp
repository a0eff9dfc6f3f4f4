// Number tests, string copies and the other plain helpers.
#include "core/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

struct NumberCase {
    const char *word;
    int isanumber;
    int isint;
    int islongint;
    int isdigitstr;
    long long atoi64;
};

class NumberTests : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTests, ClassifyWord)
{
    const NumberCase &c = GetParam();
    const std::string shown = c.word != nullptr ? c.word : "(null)";
    errno = ERANGE;  // a stale range error must not refuse a good word
    EXPECT_EQ(isanumber_(c.word), c.isanumber) << shown;
    errno = ERANGE;
    EXPECT_EQ(isint_(c.word), c.isint) << shown;
    errno = ERANGE;
    EXPECT_EQ(islongint_(c.word), c.islongint) << shown;
    EXPECT_EQ(isdigitstr_(c.word), c.isdigitstr) << shown;
    errno = ERANGE;
    EXPECT_EQ(atoi64_(c.word), c.atoi64) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberTests,
    ::testing::Values(
        //          word           anum int long digit atoi64
        NumberCase{"2147483647", 1, 1, 1, 1, 2147483647LL},
        NumberCase{"2147483648", 1, 0, 0, 1, 0},
        NumberCase{"4294967296", 1, 0, 0, 1, 0},
        NumberCase{"-2147483646", 1, 1, 0, 0, -2147483646LL},
        NumberCase{"-2147483647", 1, 0, 0, 0, 0},
        NumberCase{"-5", 1, 1, 0, 0, -5},
        NumberCase{"12a", 0, 0, 0, 0, 12},
        NumberCase{"  42", 1, 1, 0, 0, 42},
        NumberCase{"", 0, 0, 0, 1, 0},
        NumberCase{nullptr, 0, 0, 0, 0, 0},
        NumberCase{"1e10", 1, 0, 0, 0, 1},
        NumberCase{"-3.5", 1, 0, 0, 0, -3},
        NumberCase{"3.4028234663852886e38", 1, 0, 0, 0, 3},
        NumberCase{"-3.4028234663852886e38", 0, 0, 0, 0, -3},
        NumberCase{"1e39", 0, 0, 0, 0, 1},
        NumberCase{"1e999", 0, 0, 0, 0, 1},
        NumberCase{"nan", 0, 0, 0, 0, 0},
        NumberCase{"abc", 0, 0, 0, 0, 0},
        NumberCase{"99999999999999999999", 1, 0, 0, 1, 0},
        NumberCase{"007", 1, 1, 1, 1, 7}));

TEST(Putstr, CopiesAndTurnsNullIntoEmpty)
{
    const char text[] = "vn.conf";
    Owned copy(putstr_(text));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), "vn.conf");
    EXPECT_NE(copy.get(), text);
    Owned none(putstr_(nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none.get(), "");
}

TEST(SafeCalloc, ZeroesAndRefusesZeroCount)
{
    EXPECT_EQ(safe_calloc(0, 8), nullptr);
    std::unique_ptr<int, FreeDeleter> p(static_cast<int *>(safe_calloc(4, sizeof(int))));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.get()[i], 0);
    void *grown = myrealloc(p.release(), 64 * sizeof(int));
    ASSERT_NE(grown, nullptr);
    p.reset(static_cast<int *>(grown));
    EXPECT_EQ(p.get()[3], 0);
    Owned fresh(static_cast<char *>(myrealloc(nullptr, 16)));
    EXPECT_NE(fresh, nullptr);
}

struct CopyCase {
    const char *source;
    std::size_t n;
    std::string expected;
};

class Mystrncpy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Mystrncpy, EndsWithinN)
{
    const CopyCase &c = GetParam();
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(mystrncpy(buf, c.source, c.n), buf);
    if (c.n == 0) {
        EXPECT_EQ(buf[0], '#');
        return;
    }
    EXPECT_EQ(std::string(buf), c.expected);
    for (std::size_t i = c.n; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past n at " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, Mystrncpy,
                         ::testing::Values(CopyCase{"hostname", 4, "hos"},
                                           CopyCase{"host", 5, "host"},
                                           CopyCase{"host", 10, "host"},
                                           CopyCase{"host", 1, ""},
                                           CopyCase{"host", 0, ""}));

struct CatCase {
    const char *initial;
    int length;
    const char *add;
    int result;
    std::string expected;
};

class VnStrcat : public ::testing::TestWithParam<CatCase> {};

TEST_P(VnStrcat, AppendsOrCuts)
{
    const CatCase &c = GetParam();
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    std::memcpy(buf, c.initial, std::strlen(c.initial) + 1);
    EXPECT_EQ(vnStrcat(buf, c.length, c.add), c.result);
    EXPECT_EQ(std::string(buf), c.expected);
    for (int i = c.length; i < static_cast<int>(sizeof buf); ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past the buffer at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VnStrcat,
    ::testing::Values(CatCase{"ab", 4, "cd", -1, "abc"},
                      CatCase{"ab", 5, "cd", 0, "abcd"},
                      CatCase{"", 8, "/vnauth", 0, "/vnauth"},
                      CatCase{"abc", 4, "", 0, "abc"},
                      CatCase{"abc", 4, "d", -1, "abc"},
                      CatCase{"ab", 4, nullptr, -1, "ab"}));

TEST(VnStrcat, RefusesBufferWithoutTerminator)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vnStrcat(buf, 4, "y"), -1);
    EXPECT_EQ(std::string(buf, sizeof buf), "xxxxxxxx");
}

TEST(StrReplaceReturn, ReplacesNewlinesAndCarriageReturns)
{
    char text[] = "line1\r\nline2\nend";
    EXPECT_EQ(strReplaceReturn(text), text);
    EXPECT_STREQ(text, "line1__line2_end");
    char other[] = "a\nb";
    EXPECT_STREQ(strReplaceReturnWith(other, ' '), "a b");
    EXPECT_EQ(strReplaceReturn(nullptr), nullptr);
    char mixed[] = "HostA-Node_9";
    strToLower_(mixed);
    EXPECT_STREQ(mixed, "hosta-node_9");
}

}  // namespace
