// The clock text and the processor count.
#include "core/sysinfo.h"

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/support/tempdir.h"

namespace {

TEST(ProcessorCount, CountsWordsThatBeginWithProcessor)
{
    vorn::test::TempDir dir;
    std::string path = dir.file("cpuinfo");
    // Three words begin with "processor": the two entries and "processors:". In "myprocessor" it
    // is not at the start, so that word does not count.
    vorn::test::writeFile(path, "processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\nprocessors: 2\nmyprocessor\n");
    EXPECT_EQ(vorn::countProcessorWords(path.c_str()), 3);
    vorn::test::writeFile(path, "model name : x\n");
    EXPECT_EQ(vorn::countProcessorWords(path.c_str()), 0);
    // A file that cannot be opened gives -1, distinct from the 0 of a file without such words.
    EXPECT_EQ(vorn::countProcessorWords(dir.file("missing").c_str()), -1);
}

TEST(ProcessorCount, MatchesTheProcessorLinesOfThisHost)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        lines += line.rfind("processor", 0) == 0;
    EXPECT_EQ(vnGetNumCPUs(), lines);
}

TEST(VnTime, MonthDayAndClockThenABlank)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(vnTime(0), "Jan  1 00:00:00 ");
    // Forty days after January 1 is February 10, and 3661 seconds are one hour, one minute and one
    // second.
    EXPECT_STREQ(vnTime(86400 * 40 + 3661), "Feb 10 01:01:01 ");
}

} // namespace
