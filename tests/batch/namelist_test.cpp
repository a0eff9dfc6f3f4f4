// Run-length name lists: splitting, compressing, printing and parsing.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "vorn/batchutil.h"

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// Copies the list into value pairs, so comparisons go by text and the copy no longer depends on
// the list. With listSize 0 the loop body does not run, so null names and counter arrays are fine
// here.
Entries entries(const nameList *list)
{
    Entries out;
    for (int i = 0; i < list->listSize; ++i)
        out.emplace_back(list->names[i], list->counter[i]);
    return out;
}

// Routes the library's log lines to standard error and captures them.
class LogCapture {
public:
    // Capture starts in the constructor, so the object must exist before the call under test.
    LogCapture()
    {
        log_dest = vorn::LOG_DEST_STDERR;
        logmask = 0x7ff;
        ::testing::internal::CaptureStderr();
    }
    // GetCapturedStderr also ends the capture, so call this once per object, and before another
    // LogCapture is made: googletest allows one stderr capturer at a time.
    std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

// ---- vnSplitName ----------------------------------------------------------

struct SplitCase {
    std::string text;
    std::string name;
    int number;
    // True when the call must log that it fell back to one host; the number expected with it is
    // then 1.
    bool logged;
};

class SplitName : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitName, NameAndCount)
{
    const SplitCase &c = GetParam();
    LogCapture log;
    // No row expects -7, so a count the function failed to write shows up as a mismatch.
    int number = -7;
    const char *name = vnSplitName(c.text.c_str(), &number);
    // The capture is closed before the first assertion, so a failing ASSERT cannot leave it open
    // for the next case.
    const std::string logged = log.text();
    ASSERT_NE(name, nullptr) << c.text;
    // c.name is a std::string, so this compares characters, not addresses.
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(logged.find("vnSplitName: invalid input format.  Assuming 1 host.") != std::string::npos, c.logged)
        << logged;
}

// A zero, negative or non-numeric count falls back to 1 and is logged, while a missing count gives
// 1 silently. In "2*3*h" both prefixes are consumed and the 3 nearest the name wins. The last row
// is the longest text accepted, 16383 characters.
INSTANTIATE_TEST_SUITE_P(Table, SplitName,
                         ::testing::Values(SplitCase{"2*hostA", "hostA", 2, false},
                                           SplitCase{"hostB", "hostB", 1, false},
                                           SplitCase{"0*h", "h", 1, true}, SplitCase{"-3*h", "h", 1, true},
                                           SplitCase{"x*h", "h", 1, true},
                                           SplitCase{"2*3*h", "h", 3, false},  // the last count holds
                                           SplitCase{"4*", "", 1, false},      // nothing after the '*'
                                           SplitCase{"", "", 1, false},
                                           SplitCase{std::string(16383, 'n'), std::string(16383, 'n'), 1, false}));

TEST(SplitName, RefusesNullAndOverlongText)
{
    int number = 0;
    LogCapture log;
    EXPECT_EQ(vnSplitName(nullptr, &number), nullptr);
    // The text is valid here, so the null count pointer alone causes the refusal.
    EXPECT_EQ(vnSplitName("2*a", nullptr), nullptr);
    // Reading the log ends the capture; the two overlong calls below are judged by their return
    // value.
    EXPECT_NE(log.text().find("vnSplitName: invalid input."), std::string::npos);
    EXPECT_EQ(vnSplitName(std::string(16384, 'n').c_str(), &number), nullptr);
    // The limit applies to the whole text: 2 + 16382 makes 16384 characters, which is refused
    // although the name by itself would fit.
    EXPECT_EQ(vnSplitName(("2*" + std::string(16382, 'n')).c_str(), &number), nullptr);
}

// ---- vnCompressStrList ------------------------------------------------------

struct CompressCase {
    // Raw pointers rather than strings, because some rows need null entries.
    std::vector<const char *> names;
    Entries expected;
};

class CompressStrList : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressStrList, RunsOfNames)
{
    const CompressCase &c = GetParam();
    std::vector<char *> array;
    for (const char *n : c.names)
        array.push_back(const_cast<char *>(n));
    const nameList *list = vnCompressStrList(array.data(), static_cast<int>(array.size()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), c.expected);
    // An empty result is still a list, but its arrays are null rather than merely of length zero.
    if (c.expected.empty()) {
        EXPECT_EQ(list->names, nullptr);
        EXPECT_EQ(list->counter, nullptr);
    }
}

// Only neighbours merge, so a a b a a gives three entries and the second run of a is not added to
// the first. A null inside a run does not break it: a, null, a, b counts a twice.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressStrList,
    ::testing::Values(CompressCase{{"a", "a", "b", "a", "a"}, {{"a", 2}, {"b", 1}, {"a", 2}}},
                      CompressCase{{"a", nullptr, "a", "b"}, {{"a", 2}, {"b", 1}}},
                      // Leading nulls are skipped; the first name starts the first run.
                      CompressCase{{nullptr, nullptr, "a", nullptr, "a", "b"}, {{"a", 2}, {"b", 1}}},
                      CompressCase{{nullptr, nullptr}, {}}, CompressCase{{"x"}, {{"x", 1}}}));

TEST(CompressStrList, CountAndArrayEdges)
{
    char a[] = "a";
    char *names[] = {a, a};
    const nameList *empty = vnCompressStrList(names, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->listSize, 0);
    // A null array with a positive count is refused, unlike the count of 0 above, which gives an
    // empty list.
    EXPECT_EQ(vnCompressStrList(nullptr, 2), nullptr);
    ASSERT_NE(vnCompressStrList(names, -1), nullptr);
}

TEST(CompressStrList, ResultOwnsItsNames)
{
    // The caller may change or drop its array once the list is built.
    std::vector<std::string> texts = {"host1", "host1", "host2"};
    // These pointers lead straight into the strings of texts, so the overwrite below reaches what
    // the function was given.
    std::vector<char *> array;
    for (std::string &t : texts)
        array.push_back(t.data());
    const nameList *list = vnCompressStrList(array.data(), 3);
    // A list that had kept the caller's pointers would no longer read host1 and host2 after this.
    texts.assign(3, "zzzzz");
    EXPECT_EQ(entries(list), (Entries{{"host1", 2}, {"host2", 1}}));
}

// ---- vnPrintNameList ----------------------------------------------------------

TEST(PrintNameList, Formats)
{
    char a[] = "a";
    char b[] = "b";
    char *names[] = {a, b};
    int counter[] = {2, 1};
    nameList list{2, names, counter};
    // Format 1 writes count*name and format 4 writes name count, with a space after the last item
    // too. Formats 0 and 2 repeat the name instead, so a with count 2 becomes "a a ".
    EXPECT_STREQ(vnPrintNameList(&list, 1), "2*a 1*b ");
    EXPECT_STREQ(vnPrintNameList(&list, 4), "a 2 b 1 ");
    EXPECT_STREQ(vnPrintNameList(&list, 0), "a a b ");
    EXPECT_STREQ(vnPrintNameList(&list, 2), "a a b ");

    nameList none{0, nullptr, nullptr};
    EXPECT_STREQ(vnPrintNameList(&none, 1), "");
    EXPECT_EQ(vnPrintNameList(nullptr, 1), nullptr);
}

TEST(PrintNameList, LongItemsCutInCountedFormats)
{
    std::string longName(5000, 'n');
    char *names[] = {longName.data(), longName.data()};
    int counter[] = {3, 1};
    nameList list{2, names, counter};

    const std::string star = vnPrintNameList(&list, 1);
    // The cut covers the count as well: "3*" and 5000 letters make 5002 characters, of which 4095
    // stay. The trailing space is lost with the rest, so the next item follows directly.
    const std::string item = ("3*" + longName).substr(0, 4095);
    EXPECT_EQ(star, item + ("1*" + longName).substr(0, 4095));

    // The repeated form has no items to cut.
    const std::string plain = vnPrintNameList(&list, 0);
    // Counts 3 and 1 give four copies, each 5000 letters and a space, or 20004 characters.
    EXPECT_EQ(plain.size(), 4 * (longName.size() + 1));
}

// ---- vnParseLongStr and vnParseShortStr --------------------------------------------

struct ParseCase {
    const char *text;
    Entries expected;
};

class ParseLongStr : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLongStr, RunsOfWords)
{
    const ParseCase &c = GetParam();
    const nameList *list = vnParseLongStr(c.text);
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ(entries(list), c.expected) << c.text;
    if (c.expected.empty()) {
        EXPECT_EQ(list->names, nullptr);
    }
}

// Spaces, tabs and newlines all separate words, and blanks at either end add nothing, so the
// second row is one run of three. Empty and blank texts both give an empty list, not null.
INSTANTIATE_TEST_SUITE_P(Table, ParseLongStr,
                         ::testing::Values(ParseCase{"a a b a", {{"a", 2}, {"b", 1}, {"a", 1}}},
                                           ParseCase{"  h1\th1\n h1  ", {{"h1", 3}}}, ParseCase{"", {}},
                                           ParseCase{"   ", {}}));

TEST(ParseLongStr, NullAndLongWords)
{
    EXPECT_EQ(vnParseLongStr(nullptr), nullptr);
    // Words that differ only past the word reader's cut stay apart.
    const std::string a = std::string(16400, 'n') + "a";
    // Both words have 16401 characters and share the first 16400. Comparing shortened copies would
    // merge them into one entry with count 2.
    const std::string b = std::string(16400, 'n') + "b";
    const nameList *list = vnParseLongStr((a + " " + b).c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), (Entries{{a, 1}, {b, 1}}));
}

struct ShortCase {
    std::string text;
    int format;
    // When set, a null result is required and the expected entries are ignored.
    bool refused;
    Entries expected;
};

class ParseShortStr : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ParseShortStr, NamesAndCounts)
{
    const ShortCase &c = GetParam();
    const nameList *list = vnParseShortStr(c.text.c_str(), c.format);
    if (c.refused) {
        EXPECT_EQ(list, nullptr);
        return;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), c.expected);
}

// Format 0 reads count*name just as format 1 does. An empty text is refused, but a blank one gives
// an empty list. A name of 16383 characters passes in format 4, while the same name behind "2*" is
// refused in format 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseShortStr,
    ::testing::Values(ShortCase{"2*a b", 1, false, {{"a", 2}, {"b", 1}}},
                      ShortCase{"2*a b", 0, false, {{"a", 2}, {"b", 1}}},
                      ShortCase{"a 2 b 3", 4, false, {{"a", 2}, {"b", 3}}},
                      ShortCase{"a a", 1, false, {{"a", 1}, {"a", 1}}},  // no runs formed here
                      ShortCase{"a 2 b", 4, true, {}},                     // a name without its count
                      ShortCase{"", 1, true, {}}, ShortCase{"   ", 1, false, {}},
                      ShortCase{std::string(16383, 'n') + " 1", 4, false, {{std::string(16383, 'n'), 1}}},
                      ShortCase{std::string(16384, 'n') + " 1", 4, true, {}},
                      ShortCase{"2*" + std::string(16383, 'n'), 1, true, {}}));

TEST(ParseShortStr, NullText)
{
    EXPECT_EQ(vnParseShortStr(nullptr, 1), nullptr);
}

TEST(NameLists, PrintedFormsParseBack)
{
    const nameList *list = vnParseLongStr("h1 h1 h2 h1 h3 h3 h3");
    ASSERT_NE(list, nullptr);
    const Entries original = entries(list);
    // These two forms carry the counts. The repeated form would not survive the trip, since "a a"
    // parses into two entries of one rather than one entry of two.
    for (int format : {1, 4}) {
        const std::string text = vnPrintNameList(const_cast<nameList *>(list), format);
        const nameList *parsed = vnParseShortStr(text.c_str(), format);
        ASSERT_NE(parsed, nullptr) << text;
        EXPECT_EQ(entries(parsed), original) << text;
    }
}

TEST(NameLists, EachFunctionKeepsItsOwnResult)
{
    const nameList *compressed = vnParseLongStr("a a");
    const nameList *shortList = vnParseShortStr("3*b", 1);
    char c[] = "c";
    char *names[] = {c};
    // All three lists are built before the first is checked, so storage shared between the
    // functions would show here as an earlier list holding later names.
    const nameList *fromArray = vnCompressStrList(names, 1);
    EXPECT_EQ(entries(compressed), (Entries{{"a", 2}}));
    EXPECT_EQ(entries(shortList), (Entries{{"b", 3}}));
    EXPECT_EQ(entries(fromArray), (Entries{{"c", 1}}));
}

}  // namespace
