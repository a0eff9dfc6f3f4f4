// The line and word reader: logical lines, words, bracketed values and quoted
// strings, read from real temporary files.
#include "core/linereader.h"

#include "vorn/error.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A temporary file holding the given bytes, opened for reading; the name is
// gone at once, so nothing is left behind.
class TempFile {
public:
    explicit TempFile(const std::string &content)
    {
        // mkstemp replaces the six X characters in place, so the path has to be a writable string.
        std::string path = std::string(P_tmpdir) + "/linereaderXXXXXX";
        int fd = mkstemp(path.data());
        EXPECT_GE(fd, 0);
        // The open descriptor keeps the data alive after the name is removed; closing it gives the
        // space back.
        unlink(path.c_str());
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        // The write left the offset at the end of the data; without this the reader would meet end
        // of file at once.
        lseek(fd, 0, SEEK_SET);
        // The stream takes over the descriptor, so fclose in the destructor closes both.
        fp_ = fdopen(fd, "r");
    }
    ~TempFile()
    {
        if (fp_ != nullptr)
            std::fclose(fp_);
    }
    // A copy would close the same stream a second time.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    FILE *get() const { return fp_; }
    void close()
    {
        std::fclose(fp_);
        fp_ = nullptr;
    }

private:
    FILE *fp_ = nullptr;
};

// Reads until the reader returns null and copies each line as it comes, so the result does not
// depend on how long the returned pointer stays valid. The reader adds to count; it does not start
// it afresh.
std::vector<std::string> allLines(FILE *fp, int confFormat, int *count)
{
    std::vector<std::string> lines;
    while (char *line = getNextLineD_(fp, count, confFormat))
        lines.emplace_back(line);
    return lines;
}

struct LineCase {
    const char *name;
    // In the table, 1 turns on comments, quoting and continuation, while 0 and 2 leave '#' and a
    // backslash at the end of a line as ordinary text.
    int confFormat;
    std::string content;
    std::vector<std::string> lines;
    // The number of newlines read, not of lines returned: two continued lines give one line and a
    // count of 2, and a last line without a newline adds nothing.
    int count;
};

// GoogleTest finds this by argument-dependent lookup and then shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LogicalLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogicalLines, SplitAsExpected)
{
    const LineCase &c = GetParam();
    TempFile file(c.content);
    int count = 0;
    EXPECT_EQ(allLines(file.get(), c.confFormat, &count), c.lines);
    EXPECT_EQ(count, c.count);
    // Null ends the loop both at end of file and on failure; vnerrno still being 0 shows that it
    // was end of file.
    EXPECT_EQ(vnerrno, 0);
}

// In ContinuationKeepsBlanks the backslash and newline together turn into one blank: one blank
// before them, that one, and two at the start of the next line make the four between a and b.
// Trailing blanks are cut, yet a line of blanks that ends in a newline keeps one, while blanks
// after the last newline give no line at all. The lambda at the end turns each case name into a
// test name, so names have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LogicalLines,
    ::testing::Values(
        LineCase{"Continuation", 1, "abc\\\ndef\n", {"abc def"}, 2},
        LineCase{"ContinuationKeepsBlanks", 1, "a \\\n  b\nc\n", {"a    b", "c"}, 3},
        LineCase{"QuotedHashKept", 1, "K=\"a # b\" # note\nnext\n", {"K=\"a # b\"", "next"}, 2},
        LineCase{"CommentOnlyLineIsEmpty", 1, "# all comment\nx\n", {"", "x"}, 2},
        LineCase{"CommentAtEndOfFile", 1, "abc # no newline", {"abc"}, 0},
        LineCase{"BlankLinesReturned", 1, "\n\nx\n", {"", "", "x"}, 3},
        LineCase{"LineOfBlanksKeepsOne", 1, " \t \n", {" "}, 1},
        LineCase{"TabAndCrBecomeBlanks", 1, "a\tb\rc\n", {"a b c"}, 1},
        LineCase{"NoTrailingNewline", 1, "x  ", {"x"}, 0},
        LineCase{"BlanksAfterLastNewline", 1, "a\n   ", {"a"}, 1},
        LineCase{"BackslashAtEndOfFile", 1, "abc\\", {"abc"}, 0},
        LineCase{"BackslashBeforeBlankDropped", 1, "a\\ b\n", {"a b"}, 1},
        LineCase{"BackslashKeepsOtherCharacter", 1, "a\\#b\\x\n", {"a\\#b\\x"}, 1},
        // The escaped quote does not open a quoted part, so the '#' is a comment.
        LineCase{"EscapedQuoteDoesNotQuote", 1, "a\\\"b # c\n", {"a\\\"b"}, 1},
        // The second backslash is literal: it does not escape the newline.
        LineCase{"DoubleBackslashDoesNotContinue", 1, "a\\\\\nb\n", {"a\\\\", "b"}, 2},
        LineCase{"BackslashCrLfDoesNotContinue", 1, "a\\\r\nb\n", {"a", "b"}, 2},
        LineCase{"NewlineEndsOpenQuote", 1, "\"open\nnext # c\n", {"\"open", "next"}, 2},
        LineCase{"OwnReaderHasNoComments", 0, "a # b \\\nc\n", {"a # b \\", "c"}, 2},
        LineCase{"OtherModeHasNoComments", 2, "a # b \\\nc", {"a # b \\", "c"}, 1}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(GetNextLineC, SkipsBlankLinesAndCountsThem)
{
    TempFile file("\n \t \nabc\n\n\n");
    int count = 0;
    char *line = getNextLineC_(file.get(), &count, 1);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "abc");
    // Two blank lines were passed on the way to abc, and its own newline makes three.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(getNextLineC_(file.get(), &count, 1), nullptr);
    // The two blank lines at the end are counted although the call returns null, so line numbers
    // stay right up to end of file.
    EXPECT_EQ(count, 5);
}

TEST(GetNextLine, ReadsNonBlankLines)
{
    TempFile file("one\n\n  two  \n");
    EXPECT_STREQ(getNextLine_(file.get(), 1), "one");
    // Leading blanks survive and trailing ones are cut; the empty line before this one was
    // skipped.
    EXPECT_STREQ(getNextLine_(file.get(), 1), "  two");
    EXPECT_EQ(getNextLine_(file.get(), 1), nullptr);
}

// Lines far beyond one buffer step, through the stream and through the block
// reader (crossing several of its 65536-byte blocks).
TEST(GetNextLineD, VeryLongLines)
{
    for (int confFormat : {0, 1}) {
        SCOPED_TRACE(confFormat);
        std::string longLine;
        // Numbered words make each stretch of the line different, so a block that is lost,
        // repeated or out of place changes the text. A run of one letter would show only a wrong
        // length.
        for (int i = 0; longLine.size() < 1000000; ++i)
            longLine += "word" + std::to_string(i) + " ";
        // Trailing blanks are cut in format 1, so the expected text must not end in one.
        longLine.pop_back();
        TempFile file(longLine + "\nshort\n" + longLine);
        // The block reader keeps its buffer between calls; dropping it here rules out bytes left
        // over from an earlier read.
        reset_mygetc();
        int count = 0;
        std::vector<std::string> lines = allLines(file.get(), confFormat, &count);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], longLine);
        EXPECT_EQ(lines[1], "short");
        EXPECT_EQ(lines[2], longLine);
        // Three lines but two newlines, since the last line ends with the file.
        EXPECT_EQ(count, 2);
    }
}

TEST(GetNextLineD, ContinuedVeryLongLine)
{
    std::string part(300000, 'x');
    TempFile file(part + "\\\n" + part + "\n");
    int count = 0;
    char *line = getNextLineD_(file.get(), &count, 1);
    ASSERT_NE(line, nullptr);
    // The join adds one blank: 300000 + 1 + 300000 characters.
    EXPECT_EQ(std::string(line), part + " " + part);
    EXPECT_EQ(count, 2);
}

#if !defined(__SANITIZE_ADDRESS__)
// Lets the process grow by headroom bytes of address space from here on.
void limitAddressSpace(rlim_t headroom)
{
    // The first field of statm is the total size of the process in pages.
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    // Each setup step has its own exit code, so a failed run tells where it stopped: 2 for the
    // pipe or its stream, 3 for this file, 4 for setrlimit. Code 1 is left for a wrong result from
    // the reader.
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
        _exit(3);
    std::fclose(statm);
    // RLIMIT_AS bounds the whole address space, including what is mapped already, so the headroom
    // is added to the current size. With 10000 pages of 4096 bytes and 64 MB of headroom the limit
    // is 40960000 + 67108864 bytes.
    rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    // The hard limit is lowered too, and an ordinary process cannot raise it again, so this may
    // run only in a process that ends afterwards.
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0)
        _exit(4);
}

// Feeds an endless line through a pipe under a small address-space limit and
// exits 0 when the reader fails with vnerrno 23.
[[noreturn]] void readEndlessLineWithLittleMemory()
{
    int fds[2];
    if (pipe(fds) != 0)
        _exit(2);
    // The writer is split off before the limit is set, so only the reader runs short of memory.
    if (fork() == 0) {
        // With this copy closed, the reader's end is the only one left. Once the reader exits, the
        // next write fails and the writer ends too.
        close(fds[0]);
        std::string chunk(65536, 'a');
        while (write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        _exit(0);
    }
    // Were this copy kept open, the reader could not see end of file if the writer ended early,
    // and would wait for ever.
    close(fds[1]);
    FILE *fp = fdopen(fds[0], "r");
    if (fp == nullptr)
        _exit(2);
    limitAddressSpace(64u << 20);
    int count = 0;
    char *line = getNextLineD_(fp, &count, 1);
    // Null alone would also fit end of file; only the error code shows that memory ran out.
    _exit(line == nullptr && vnerrno == VNERR_MALLOC ? 0 : 1);
}

// A bracketed value of some 40 MB under a limit of 16 MB more: exits 0 when
// the value fails with vnerrno 23.
[[noreturn]] void readHugeValueWithLittleMemory()
{
    // The bracket is never closed. A reader that got through all 40000000 bytes would end with a
    // syntax error instead, so only a real lack of memory gives exit code 0.
    std::string text = "(";
    for (int i = 0; i < 8000000; ++i)
        text += "word ";
    // Set only after the text is built, since the text itself is larger than the headroom.
    limitAddressSpace(16u << 20);
    char *line = text.data();
    char *value = getNextValueQ_(&line, '(', ')');
    _exit(value == nullptr && vnerrno == VNERR_MALLOC ? 0 : 1);
}
#endif

// Memory running out mid-line or mid-value is a failure, not a shortened
// result.
TEST(LineReader, MemoryExhaustionFails)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    // EXPECT_EXIT runs its statement in a child process, so the lowered limit does not reach the
    // other tests. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(readEndlessLineWithLittleMemory(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(readHugeValueWithLittleMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Mygetc, ReturnsBytesAsUnsigned)
{
    // The length is given because the string would otherwise end at the zero byte.
    TempFile file(std::string("\xff\x00z", 3));
    // Through a signed char this byte would come back as -1 and look like end of file.
    EXPECT_EQ(mygetc(file.get()), 255);
    EXPECT_EQ(mygetc(file.get()), 0);
    EXPECT_EQ(mygetc(file.get()), 'z');
    EXPECT_EQ(mygetc(file.get()), -1);
    EXPECT_EQ(mygetc(nullptr), -1);
}

// A reader that stops mid-file and goes on with another never sees the first
// file's bytes, even when the other file comes under the same descriptor.
TEST(Mygetc, AnotherFileMidWayStartsClean)
{
    TempFile first("a1\na2\n");
    TempFile second("b1\nb2\n");
    int count = 0;
    EXPECT_STREQ(getNextLineD_(first.get(), &count, 0), "a1");
    EXPECT_STREQ(getNextLineD_(second.get(), &count, 0), "b1");
    // Format 0 lines and mygetc draw on one buffer, so the single byte read goes on right behind
    // the line b1.
    EXPECT_EQ(mygetc(second.get()), 'b');
    EXPECT_EQ(mygetc(second.get()), '2');
}

TEST(Mygetc, SameDescriptorAnotherFile)
{
    TempFile first("x1\nx2\n");
    TempFile other("y1\n");
    int count = 0;
    EXPECT_STREQ(getNextLineD_(first.get(), &count, 0), "x1");
    // The stream pointer and the descriptor number stay the same while the file behind them
    // changes. The reader still has x2 in its buffer and has to notice the change by some other
    // means.
    ASSERT_EQ(dup2(fileno(other.get()), fileno(first.get())), fileno(first.get()));
    EXPECT_STREQ(getNextLineD_(first.get(), &count, 0), "y1");
    EXPECT_EQ(getNextLineD_(first.get(), &count, 0), nullptr);
}

TEST(Mygetc, ResetDropsTheRest)
{
    TempFile file("xy");
    // This one call takes both bytes from the file, which leaves the descriptor at end of file
    // while y waits in the buffer.
    EXPECT_EQ(mygetc(file.get()), 'x');
    reset_mygetc();
    // The whole file was read into the buffer; after the reset nothing is left.
    EXPECT_EQ(mygetc(file.get()), -1);
}

TEST(GetNextWord, WordsInTurnShareOneBuffer)
{
    char text[] = "  first  second \t";
    char *line = text;
    char *w1 = getNextWord_(&line);
    ASSERT_NE(w1, nullptr);
    EXPECT_STREQ(w1, "first");
    char *w2 = getNextWord_(&line);
    EXPECT_STREQ(w2, "second");
    // w1 was not touched, yet it now reads as the second word: a caller that needs a word beyond
    // the next call has to copy it.
    EXPECT_STREQ(w1, "second");
    EXPECT_EQ(getNextWord_(&line), nullptr);
    // The failed call still moves past the trailing blank and tab, up to the terminating byte.
    EXPECT_EQ(*line, '\0');
}

TEST(GetNextWord, OverlongWordIsCutAndPassed)
{
    std::string text = std::string(20000, 'w') + " next";
    char *line = text.data();
    char *word = getNextWord_(&line);
    ASSERT_NE(word, nullptr);
    // Of the 20000 characters 16383 are kept. The other 3617 are skipped, not handed out as a
    // further word, so the next call returns next.
    EXPECT_EQ(std::string(word), std::string(16383, 'w'));
    EXPECT_STREQ(getNextWord_(&line), "next");
}

TEST(GetNextWord1, StopsAtSeparators)
{
    char text[] = "a,b [c]";
    char *line = text;
    EXPECT_STREQ(getNextWord1_(&line), "a");
    // The pointer stops on the separator and does not pass it. Further calls return null from the
    // same place until the caller steps over it, as done below.
    EXPECT_STREQ(line, ",b [c]");
    EXPECT_EQ(getNextWord1_(&line), nullptr);
    EXPECT_STREQ(line, ",b [c]");
    ++line;
    EXPECT_STREQ(getNextWord1_(&line), "b");
    EXPECT_EQ(getNextWord1_(&line), nullptr);
    // The blank was skipped but the bracket was not, so the caller can see which separator ended
    // the search.
    EXPECT_STREQ(line, "[c]");
}

TEST(GetNextWordSet, SplitsOnTheSet)
{
    char text[] = "::a:bc::";
    char *line = text;
    // Separators at the front, at the end or side by side give no empty words.
    EXPECT_STREQ(getNextWordSet(&line, ":"), "a");
    EXPECT_STREQ(getNextWordSet(&line, ":"), "bc");
    EXPECT_EQ(getNextWordSet(&line, ":"), nullptr);
    EXPECT_EQ(charInSet(':', ":,"), 1);
    EXPECT_EQ(charInSet('x', ":,"), 0);
    // The terminating byte does not count as a member, although strchr would find it in the same
    // set.
    EXPECT_EQ(charInSet('\0', ":,"), 0);
}

struct ValueCase {
    const char *text;
    // No value means that the call has to return null, which differs from an empty value: \"()\"
    // gives an empty string.
    std::optional<std::string> value;
    int err;
    // The word expected after the value; when absent, the rest of the text is not looked at.
    std::optional<std::string> rest;
};

void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class GetNextValueQ : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GetNextValueQ, ReadsBracketedValue)
{
    const ValueCase &c = GetParam();
    // The reader takes a pointer to writable characters, so each case works on its own copy.
    std::string text = c.text;
    char *line = text.data();
    char *value = getNextValueQ_(&line, '(', ')');
    if (c.value) {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), *c.value);
    } else {
        EXPECT_EQ(value, nullptr);
    }
    // Tells the two kinds of null apart: blanks only leave 0, since there was nothing to read,
    // while a bracket that is never closed sets an error.
    EXPECT_EQ(vnerrno, c.err);
    if (c.rest) {
        char *next = getNextWord_(&line);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(std::string(next), *c.rest);
    }
}

// Blanks just inside the brackets are dropped whether or not they are there on both sides. In \"(x
// y)z tail\" the z stuck to the closing bracket is dropped as well, and the next word is tail.
// Text that does not begin with the opening bracket gives a single plain word.
INSTANTIATE_TEST_SUITE_P(
    Table, GetNextValueQ,
    ::testing::Values(ValueCase{"( a b ) tail", "a b", 0, "tail"},
                      ValueCase{"(a b) tail", "a b", 0, "tail"},
                      ValueCase{"(a b ) tail", "a b", 0, "tail"},
                      ValueCase{"(x y)z tail", "x y", 0, "tail"},
                      ValueCase{"(single) tail", "single", 0, "tail"},
                      ValueCase{"() tail", "", 0, "tail"},
                      ValueCase{"plain tail", "plain", 0, "tail"},
                      ValueCase{"   ", std::nullopt, 0, std::nullopt},
                      ValueCase{"(a", std::nullopt, 67, std::nullopt},
                      ValueCase{"( a b", std::nullopt, 67, std::nullopt},
                      ValueCase{"(", std::nullopt, 67, std::nullopt}));

TEST(GetNextValueQ, LastWordOpeningBracketWithLetter)
{
    char text[] = "KEY (a";
    char *line = text;
    // A word without the opening bracket is returned alone, even with a bracketed value right
    // behind it.
    EXPECT_STREQ(getNextValueQ_(&line, '(', ')'), "KEY");
    EXPECT_EQ(getNextValueQ_(&line, '(', ')'), nullptr);
    EXPECT_EQ(vnerrno, VNERR_CONF_SYNTAX);
}

// Words of the largest size appended one after another: each append needs more
// than one growth step.
TEST(GetNextValueQ, ManyLongWords)
{
    std::string big(16383, 'v');
    std::string text = "( " + big + " " + big + " " + big + " end)";
    char *line = text.data();
    char *value = getNextValueQ_(&line, '(', ')');
    ASSERT_NE(value, nullptr);
    // 3 * 16383 characters of long words, two blanks between them and the four of \" end\" make
    // 49155 in all.
    EXPECT_EQ(std::string(value), big + " " + big + " " + big + " end");
}

TEST(GetNextValueQ, PlainWordAfterValueReplacesNothing)
{
    char text[] = "(a b) (c d)";
    char *line = text;
    EXPECT_STREQ(getNextValueQ_(&line, '(', ')'), "a b");
    EXPECT_STREQ(getNextValueQ_(&line, '(', ')'), "c d");
}

TEST(StripQStr, ReadsFirstQuotedString)
{
    char out[64];
    // The result counts the characters read up to and including the closing quote: x, then six
    // from quote to quote, is 7. The doubled quote inside gives one quote in the output.
    EXPECT_EQ(stripQStr("x\"a\"\"b\"y", out), 7);
    EXPECT_STREQ(out, "a\"b");
    EXPECT_EQ(stripQStr("\"\"", out), 2);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(stripQStr("no quotes", out), -1);
    EXPECT_EQ(stripQStr("\"unterminated", out), -1);
    // The last two quotes are read as one quote character inside the string, so the string is
    // still open at the end.
    EXPECT_EQ(stripQStr("\"ends in pair\"\"", out), -1);
}

TEST(AddQStr, StripQStrReadsItBack)
{
    for (std::string text : {"", "plain", "say \"hi\"", "\"\"\"", "a # b"}) {
        SCOPED_TRACE(text);
        FILE *fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(addQStr(fp, text.c_str()), 0);
        // After writing, the position of the fresh file is the number of bytes written.
        std::string written(static_cast<std::size_t>(std::ftell(fp)), '\0');
        std::rewind(fp);
        ASSERT_EQ(std::fread(written.data(), 1, written.size(), fp), written.size());
        std::fclose(fp);
        // Even an empty text takes a blank and two quotes.
        ASSERT_GE(written.size(), 3u);
        EXPECT_EQ(written.substr(0, 2), " \"");
        std::vector<char> back(written.size() + 1);
        // The whole output must be used up. For say \"hi\" that is 13: a blank, two enclosing
        // quotes, 8 characters and one more for each of the two doubled quotes.
        EXPECT_EQ(stripQStr(written.c_str(), back.data()), static_cast<int>(written.size()));
        EXPECT_EQ(std::string(back.data()), text);
    }
}

TEST(AddQStr, FailsOnUnwritableStream)
{
    // On Linux a write to this device fails as if the disk were full.
    FILE *fp = std::fopen("/dev/full", "w");
    if (fp == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Without buffering the write fails inside addQStr; otherwise the error might not appear until
    // fclose.
    std::setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_EQ(addQStr(fp, "x"), -1);
    std::fclose(fp);
}

TEST(SubNewLine, RemovesEveryNewline)
{
    // Newlines at the start, in pairs and at the end, all removed in place.
    char text[] = "\na\nb\n\nc\n";
    subNewLine_(text);
    EXPECT_STREQ(text, "abc");
}

TEST(Nextline, SkipsBlankAndCommentLines)
{
    TempFile file("# comment\n   \n\t# indented\n  127.0.0.2 host2\nlast");
    char *line = nextline_(file.get());
    ASSERT_NE(line, nullptr);
    // Leading blanks are cut but, unlike with the getNextLine_ family, the newline stays. A
    // comment is recognised behind blanks or tabs too.
    EXPECT_STREQ(line, "127.0.0.2 host2\n");
    EXPECT_STREQ(nextline_(file.get()), "last");
    EXPECT_EQ(nextline_(file.get()), nullptr);
}

TEST(Nextline, LongLineComesInPieces)
{
    TempFile file(std::string(8191, 'a') + "bc\n");
    char *line = nextline_(file.get());
    ASSERT_NE(line, nullptr);
    // One call returns at most 8191 characters, and the rest of the line comes with the next call.
    // A result without a newline is thus either such a piece or the unfinished last line of the
    // file.
    EXPECT_EQ(std::string(line), std::string(8191, 'a'));
    EXPECT_STREQ(nextline_(file.get()), "bc\n");
}

} // namespace
