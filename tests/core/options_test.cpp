// The option parsers and command-line splitting.
#include "core/util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/tempdir.h"

namespace {

// An argument vector whose strings the test owns and may see rewritten.
struct Argv {
    // The words move into storage first, and ptrs then points at the characters of those very
    // strings. Storage must not grow afterwards, and a copied Argv would still point into the
    // strings of the one it was copied from.
    explicit Argv(std::vector<std::string> words) : storage(std::move(words))
    {
        for (std::string &w : storage)
            ptrs.push_back(w.data());
        // Like the vector main receives, this one ends in a null pointer, which argc leaves out
        // because it counts storage.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char **argv() { return ptrs.data(); }

    std::vector<std::string> storage;
    std::vector<char *> ptrs;
};

struct GetoptCase {
    const char *name;
    std::vector<std::string> args;
    const char *ostr;
    const char *result;  // null: end of options
    const char *arg;     // expected optarg, null for none
    // Index of the next word to parse: 3 after -m with a separate 5, still 1 when the option is
    // refused.
    int optindAfter;
    std::string report;
};

class MyGetopt : public ::testing::TestWithParam<GetoptCase> {};

TEST_P(MyGetopt, ParsesOneOption)
{
    const GetoptCase &c = GetParam();
    Argv a(c.args);
    // Position and value are globals, so each case has to start from word 1 with optarg cleared,
    // or it would inherit what the case before it left.
    optind = 1;
    optarg = nullptr;
    // Empty at the start, so a case without an error compares equal to an empty report.
    char buffer[MY_GETOPT_ERRMSG_SIZE] = "";
    char *errMsg = buffer;
    const char *result = my_getopt(a.argc(), a.argv(), c.ostr, &errMsg);
    if (c.result == nullptr)
        EXPECT_EQ(result, nullptr);
    else
        EXPECT_STREQ(result, c.result);
    if (c.arg == nullptr)
        EXPECT_EQ(optarg, nullptr);
    else
        EXPECT_STREQ(optarg, c.arg);
    EXPECT_EQ(optind, c.optindAfter);
    EXPECT_EQ(std::string(buffer), c.report);
}

// A | separates the entries of the option list, and a colon after a name marks an option that
// takes a value. The first entry that fits wins: with j: ahead of json, -json is read as j with
// the value son. A refused option gives ":" and leaves optind on its word. A flag at the end of
// the list needs its closing |, for with h|q the word -q gives ":" and not even a report.
INSTANTIATE_TEST_SUITE_P(
    Table, MyGetopt,
    ::testing::Values(
        GetoptCase{"ValueAsNextWord", {"prog", "-m", "5"}, "h|V|m:", "m", "5", 3, ""},
        GetoptCase{"ValueAttached", {"prog", "-m5"}, "h|V|m:", "m", "5", 2, ""},
        GetoptCase{"Flag", {"prog", "-V", "x"}, "h|V|m:", "V", nullptr, 2, ""},
        GetoptCase{"LongName", {"prog", "-json"}, "json|j:", "json", nullptr, 2, ""},
        GetoptCase{"FirstListedWins", {"prog", "-json"}, "j:|json|", "j", "son", 2, ""},
        GetoptCase{"Illegal", {"prog", "-x"}, "h|V|m:", ":", nullptr, 1,
                   "prog: illegal option -- x\n"},
        GetoptCase{"MissingValue", {"prog", "-m"}, "h|V|m:", ":", nullptr, 1,
                   "prog: option requires an argument -- m\n"},
        GetoptCase{"FlagWithValue", {"prog", "-Vx"}, "h|V|m:", ":", nullptr, 1,
                   "prog: option cannot have an argument -- V\n"},
        GetoptCase{"NotAnOption", {"prog", "file"}, "h|", nullptr, nullptr, 1, ""},
        GetoptCase{"NoMoreWords", {"prog"}, "h|", nullptr, nullptr, 1, ""},
        GetoptCase{"DoubleDashEnds", {"prog", "--", "-h"}, "h|", nullptr, nullptr, 2, ""},
        GetoptCase{"DashAlone", {"prog", "-"}, "h|", ":", nullptr, 1,
                   "prog: illegal option -- -\n"},
        GetoptCase{"DashListed", {"prog", "-"}, "-|h|", "-", nullptr, 2, ""},
        GetoptCase{"ListWithoutSeparator", {"prog", "-q"}, "h|q", ":", nullptr, 1, ""}),
    [](const ::testing::TestParamInfo<GetoptCase> &info) { return std::string(info.param.name); });

TEST(MyGetopt, WalksAVectorAndStopsAtOperands)
{
    Argv a({"prog", "-h", "-m", "7", "-V", "file", "-h"});
    optind = 1;
    std::vector<std::string> seen;
    // One option comes back per call, with optind moved past it. The word file is no option, so
    // the loop ends there and the -h behind it is not reached.
    while (const char *name = my_getopt(a.argc(), a.argv(), "h|V|m:", nullptr)) {
        seen.push_back(name);
        if (seen.back() == "m")
            seen.push_back(optarg);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"h", "m", "7", "V"}));
    // -h, -m, 7 and -V fill words 1 to 4, which leaves optind on file at 5.
    EXPECT_EQ(optind, 5);
}

TEST(MyGetopt, BoundsLongReportToBufferCapacity)
{
    // The report opens with the program name, so a name of 4000 characters makes it too long for
    // the buffer.
    const std::string program(4000, 'p');
    Argv a({program, "-x"});
    optind = 1;
    // Behind the stated capacity lie 64 spare bytes filled with #, so an overrun shows up as a
    // changed byte.
    std::vector<char> buffer(MY_GETOPT_ERRMSG_SIZE + 64, '#');
    char *errMsg = buffer.data();
    EXPECT_STREQ(my_getopt(a.argc(), a.argv(), "h|", &errMsg), ":");
    // The shortened report fills the buffer except for the closing null.
    EXPECT_EQ(std::strlen(buffer.data()), MY_GETOPT_ERRMSG_SIZE - 1u);
    for (std::size_t i = MY_GETOPT_ERRMSG_SIZE; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], '#') << "wrote past the capacity at " << i;
}

TEST(MyGetopt, ReportsToStandardErrorWithoutBuffer)
{
    Argv a({"prog", "-z"});
    optind = 1;
    // Capturing has to begin before the call, since without a buffer the report goes straight to
    // standard error.
    vorn::test::StderrCapture err;
    EXPECT_STREQ(my_getopt(a.argc(), a.argv(), "h|", nullptr), ":");
    EXPECT_EQ(err.text(), "prog: illegal option -- z\n");
}

// One call of linux_getopt: the result, optarg and optind after it.
struct LinuxStep {
    // The option character, '?' for a refused option, or -1 at the end.
    int result;
    const char *arg;
    int index;
};

struct LinuxCase {
    const char *name;
    std::vector<std::string> args;
    const char *ostr;
    // Calls made one after the other on the same vector. The parser keeps its place inside a word
    // between them.
    std::vector<LinuxStep> steps;
    std::string errors;
};

class LinuxGetopt : public ::testing::TestWithParam<LinuxCase> {};

TEST_P(LinuxGetopt, ParsesClusteredOptions)
{
    const LinuxCase &c = GetParam();
    Argv a(c.args);
    vorn::test::StderrCapture err;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const LinuxStep &s = c.steps[i];
        optind = 99;  // the parser keeps its own index
        EXPECT_EQ(linux_getopt(a.argc(), a.argv(), c.ostr), s.result) << "step " << i;
        if (s.arg == nullptr)
            EXPECT_EQ(optarg, nullptr) << "step " << i;
        else
            EXPECT_STREQ(optarg, s.arg) << "step " << i;
        EXPECT_EQ(optind, s.index) << "step " << i;
    }
    EXPECT_EQ(err.text(), c.errors);
}

// In Clustered, a comes back with optind still 1 because b waits in the same word, and b then
// moves it to 2. -cval carries its value in its own word and leads to 3, while -c with next uses
// two words and leads to 5. The closing -1 leaves optarg on the last value. Reports name the
// program without its directory. A colon in the list only marks a value, so -: is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LinuxGetopt,
    ::testing::Values(
        LinuxCase{"Clustered",
                  {"/usr/bin/prog", "-ab", "-cval", "-c", "next", "rest"},
                  "abc:",
                  {{'a', nullptr, 1}, {'b', nullptr, 2}, {'c', "val", 3}, {'c', "next", 5},
                   {-1, "next", 5}},
                  ""},
        LinuxCase{"Illegal",
                  {"/usr/bin/prog", "-xa"},
                  "a",
                  {{'?', nullptr, 1}, {'a', nullptr, 2}, {-1, nullptr, 2}},
                  "prog: illegal option -- x\n"},
        LinuxCase{"MissingValue",
                  {"prog", "-c"},
                  "c:",
                  {{'?', nullptr, 2}},
                  "prog: option requires an argument -- c\n"},
        LinuxCase{"DoubleDash", {"prog", "--", "-a"}, "a", {{-1, nullptr, 2}}, ""},
        LinuxCase{"DashAlone", {"prog", "-"}, "a", {{-1, nullptr, 1}}, ""},
        LinuxCase{"ColonIsNoOption",
                  {"prog", "-:"},
                  "a:",
                  {{'?', nullptr, 2}},
                  "prog: illegal option -- :\n"}),
    [](const ::testing::TestParamInfo<LinuxCase> &info) { return std::string(info.param.name); });

struct SplitCase {
    const char *name;
    const char *comm;
    // The raw command line. A command that is not null must come out as the word in front of it.
    std::string args;
    std::vector<std::string> expected;
};

class ParseCommandArgs : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseCommandArgs, SplitsInPlace)
{
    const SplitCase &c = GetParam();
    // Splitting writes into its input, so the call gets copies and the parameter shared by the
    // suite stays as it was.
    std::string args = c.args;
    std::string comm = c.comm != nullptr ? c.comm : "";
    // Cases without a command must pass a real null, not a pointer to empty text.
    char **v = parseCommandArgs(c.comm != nullptr ? comm.data() : nullptr, args.data());
    ASSERT_NE(v, nullptr);
    std::vector<std::string> got;
    for (char **p = v; *p != nullptr; ++p)
        got.emplace_back(*p);
    // One call frees the array. The words are not freed singly, since splitting in place leaves
    // them inside args and comm.
    std::free(v);
    EXPECT_EQ(got, c.expected);
}

// Quotes hold a word together and are dropped. A backslash keeps the next character outside quotes
// and a quote inside double ones, but is plain text inside single quotes. Quoted and bare parts
// that touch become one word, an empty pair still counts as a word, and a backslash at the very
// end adds nothing. An unclosed quote runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandArgs,
    ::testing::Values(
        SplitCase{"Quotes", nullptr, R"(word 'a pair' "say \"hi\"")",
                  {"word", "a pair", "say \"hi\""}},
        SplitCase{"WithCommand", "cmd", "  -a\t\t-b  ", {"cmd", "-a", "-b"}},
        SplitCase{"EmptyRest", "cmd", " \t ", {"cmd"}},
        SplitCase{"Nothing", nullptr, "", {}},
        SplitCase{"OtherQuoteInside", nullptr, R"("it's" 'say "x"')", {"it's", "say \"x\""}},
        SplitCase{"BackslashInSingleQuotes", nullptr, R"('a\b' a\ b)", {"a\\b", "a b"}},
        SplitCase{"EmptyQuotedArgument", nullptr, "a '' b", {"a", "", "b"}},
        SplitCase{"JoinedQuotedParts", nullptr, R"(pre'mid dle'post)", {"premid dlepost"}},
        SplitCase{"TrailingBackslash", nullptr, "a b\\", {"a", "b"}},
        SplitCase{"LoneTrailingBackslash", nullptr, "a \\", {"a"}},
        SplitCase{"UnclosedQuote", nullptr, "a 'b c", {"a", "b c"}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

TEST(ParseCommandArgs, GrowsPastTenArguments)
{
    std::string args;
    std::vector<std::string> expected{"cmd"};
    // With the command this makes 46 words, far more than ten. The blank after the last one must
    // not add an empty word.
    for (int i = 0; i < 45; ++i) {
        args += "w" + std::to_string(i) + " ";
        expected.push_back("w" + std::to_string(i));
    }
    char comm[] = "cmd";
    char **v = parseCommandArgs(comm, args.data());
    ASSERT_NE(v, nullptr);
    std::vector<std::string> got;
    for (char **p = v; *p != nullptr; ++p)
        got.emplace_back(*p);
    std::free(v);
    EXPECT_EQ(got, expected);
}

}  // namespace
