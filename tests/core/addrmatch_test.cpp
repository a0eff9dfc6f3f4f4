// Host-name patterns and address ranges.
#include "core/util.h"

#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/support/tempdir.h"

namespace {

// One row of the matchName() table. Either string may be null, and matches is compared with the
// return value itself, so a function returning some other nonzero value for a match would fail.
struct NameCase {
    const char *pattern;
    const char *name;
    int matches;
};

class MatchName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MatchName, MatchesPattern)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(matchName(c.pattern, c.name), c.matches)
        << (c.pattern ? c.pattern : "(null)") << " ~ " << (c.name ? c.name : "(null)");
}

// A bracketed part on one side only does not stop a match: "host[1-3]" matches "host", and "hostA"
// matches "hostA[1-4]". A bare prefix is not enough, as "host" against "hostB" gives 0. A null on
// either side gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchName,
    ::testing::Values(NameCase{"*ost*", "myhost1", 1}, NameCase{"*ost", "myhost1", 1},
                      NameCase{"*xyz*", "myhost1", 0}, NameCase{"host", "hostB", 0},
                      NameCase{"host", "host", 1}, NameCase{"host[1-3]", "host", 1},
                      NameCase{"hostA", "hostA[1-4]", 1}, NameCase{"node*", "node12", 1},
                      NameCase{"node*", "nod", 0}, NameCase{"hostB", "host", 0},
                      NameCase{"*", "anything", 1}, NameCase{nullptr, "host", 0},
                      NameCase{"host", nullptr, 0}));

struct RangeCase {
    const char *range;
    const char *address;
    int within;
};

class WithinAddrRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(WithinAddrRange, MatchesFieldByField)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(withinAddrRange(c.range, c.address), c.within)
        << (c.range ? c.range : "(null)") << " ~ " << (c.address ? c.address : "(null)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithinAddrRange,
    ::testing::Values(RangeCase{"192.168.1-5.*", "192.168.3.77", 1},
                      RangeCase{"192.168.1-5.*", "192.168.6.1", 0},
                      RangeCase{"10.*.*.* 192.168.*.*", "192.168.0.1", 1},
                      RangeCase{"10.*.*.*   192.168.*.*", "10.9.8.7", 1},
                      RangeCase{"10.*.*.* 192.168.*.*", "172.16.0.1", 0},
                      RangeCase{"192.168", "192.168.200.3", 1},
                      RangeCase{"*-10.0", "5.0.0.0", 1}, RangeCase{"20-*", "19.1.1.1", 0},
                      RangeCase{"20-*", "300.1.1.1", 1}, RangeCase{"1.2.3.4", "1.2.3.4", 1},
                      RangeCase{"1.2.3.4", "1.2.3.5", 0}, RangeCase{"1.x.3.4", "1.2.3.4", 0},
                      RangeCase{"1.2.3.4", "1.b.3.4", 0}, RangeCase{"5-1.0", "3.0", 0},
                      RangeCase{nullptr, "1.2.3.4", 1}, RangeCase{"", "1.2.3.4", 0},
                      RangeCase{"1.2.3.4", "", 0}, RangeCase{"1.2.3.4", nullptr, 0},
                      RangeCase{" 1.2.3.4", "9.9.9.9", 0}));

struct ValidCase {
    const char *range;
    int valid;
    std::string log;  // the messages written, without dates
};

class ValidateAddrRange : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidateAddrRange, ChecksEveryField)
{
    const ValidCase &c = GetParam();
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0xff;
    // The capture must be open before the call below, since it collects what that call writes to
    // stderr.
    vorn::test::StderrCapture err;
    EXPECT_EQ(validateAddrRange(c.range), c.valid) << (c.range ? c.range : "(null)");
    std::string messages;
    const std::string text = err.text();
    // Keep only the message part of each line: after date, label, version, pid.
    std::size_t pos = 0;
    // Each pass takes one line up to its newline, so the captured text has to end in a newline.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        std::size_t field = 0;
        // Each pass moves field just past the next blank, so the message starts after the fifth
        // blank of the line.
        for (int i = 0; i < 5; ++i)
            field = line.find(' ', field) + 1;
        // The bar marks the end of each message. A line with an empty message adds a lone "|",
        // which is how the expected text of every refused row ends.
        messages += line.substr(field) + "|";
        pos = end + 1;
    }
    EXPECT_EQ(messages, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateAddrRange,
    ::testing::Values(
        ValidCase{"1.2.3.4", 1, ""}, ValidCase{"10.*.0-255.*-9", 1, ""},
        ValidCase{nullptr, 1, ""}, ValidCase{"192.168 10.1-2", 1, ""},
        ValidCase{"1.2.3.4.5", 0,
                  "validateAddrRange: too many fields in address range <1.2.3.4.5>|"
                  "validateAddrRange: invalid address range <1.2.3.4.5>|"
                  "|"},
        ValidCase{"1.2.300.4", 0, "validateAddrRange: invalid address range <1.2.300.4>|"
                                  "|"},
        ValidCase{"1.9-2", 0, "validateAddrRange: invalid address range <1.9-2>|"
                              "|"},
        ValidCase{"1.2.3.4 5.a", 0, "validateAddrRange: invalid address range <5.a>|"
                                    "|"},
        ValidCase{"", 0, "validateAddrRange: invalid address range <>|"
                         "|"},
        ValidCase{"1..2.3.4.5.6", 1, ""}));

TEST(ValidateAddrValue, AcceptsStarsAndBytes)
{
    EXPECT_EQ(validateAddrValue("*"), 1);
    EXPECT_EQ(validateAddrValue("*-*"), 1);
    EXPECT_EQ(validateAddrValue("0-255"), 1);
    EXPECT_EQ(validateAddrValue("7"), 1);
    // 256 is one past the largest byte. The cases below lack a bound, have a third number or carry
    // a sign.
    EXPECT_EQ(validateAddrValue("256"), 0);
    EXPECT_EQ(validateAddrValue("-5"), 0);
    EXPECT_EQ(validateAddrValue("5-"), 0);
    EXPECT_EQ(validateAddrValue("1-2-3"), 0);
    EXPECT_EQ(validateAddrValue("+5"), 0);
}

TEST(WithinAddrRange, TracesComparisonsUnderTraceClass)
{
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0x7ff;
    logclass = LC_TRACE;
    vorn::test::StderrCapture err;
    EXPECT_EQ(withinAddrRange("10.x", "10.1"), 0);
    const std::string text = err.text();
    // Fields are compared from the left: 10 against 10 passes, with the single number serving as
    // both Low and High, then x is reported as no number and the result is 0.
    EXPECT_NE(text.find("withinAddrRange: comparing range <10.x> with value <10.1>"),
              std::string::npos);
    EXPECT_NE(text.find("compareAddrValues: Low <10> High <10> Value <10>"), std::string::npos);
    EXPECT_NE(text.find("compareAddrValues: Invalid high range value <x>"), std::string::npos);

    // Only the class changes here; mask and destination stay as they were. The silence therefore
    // comes from logclass, and the result must still be 0 without tracing.
    logclass = 0;
    vorn::test::StderrCapture quiet;
    EXPECT_EQ(withinAddrRange("10.x", "10.1"), 0);
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
