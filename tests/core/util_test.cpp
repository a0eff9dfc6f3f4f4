// Number tests, string copies and the other plain helpers.
#include "core/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/mallocptr.h"
#include "vorn/error.h"

namespace {

using Owned = vorn::MallocPtr<char>;

// One word and what each of the five functions must return for it; the fields follow the columns
// of the table below.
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
    // A std::string cannot be built from a null pointer, so the null case gets a printable name
    // for failure messages.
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

// Rows worth knowing before a change: isint_ accepts 2147483647 but at the lower end stops at
// -2147483646, and atoi64_ gives 0 beyond the same limits. islongint_ refuses signs and leading
// blanks. The empty word passes isdigitstr_ alone. isanumber_ takes 3.4028234663852886e38 but not
// its negative, and neither 1e39 nor nan. atoi64_ reads the leading digits and ignores the rest,
// so "12a" gives 12 and "1e10" gives 1.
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
    // Null yields an allocated empty string, so a caller can read and release the result without a
    // special case.
    Owned none(putstr_(nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none.get(), "");
}

TEST(SafeCalloc, ZeroesAndRefusesZeroCount)
{
    // A count of zero returns null, so here null does not have to mean that memory ran out.
    EXPECT_EQ(safe_calloc(0, 8), nullptr);
    vorn::MallocPtr<int> p(static_cast<int *>(safe_calloc(4, sizeof(int))));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.get()[i], 0);
    // Ownership is released first, because a reallocation may free the old block; p would
    // otherwise free it a second time.
    void *grown = myrealloc(p.release(), 64 * sizeof(int));
    ASSERT_NE(grown, nullptr);
    p.reset(static_cast<int *>(grown));
    // Index 3 is the last of the original four ints, so its zero shows that the old content was
    // carried over. The added ints are not checked.
    EXPECT_EQ(p.get()[3], 0);
    // Without an old block the call acts as a plain allocation.
    Owned fresh(static_cast<char *>(myrealloc(nullptr, 16)));
    EXPECT_NE(fresh, nullptr);
}

// n is the size of the destination including the terminator, not the number of characters to copy.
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
    // The filler makes a write past n visible, and a missing terminator too.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(mystrncpy(buf, c.source, c.n), buf);
    // With n at 0 not even a terminator is written. The buffer is then no C string, so the test
    // must return before reading it as one.
    if (c.n == 0) {
        EXPECT_EQ(buf[0], '#');
        return;
    }
    EXPECT_EQ(std::string(buf), c.expected);
    // Only bytes from n onwards must be untouched. What lies between the terminator and n is left
    // open: for "host" with n at 10, bytes 5 to 9 are not checked.
    for (std::size_t i = c.n; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past n at " << i;
}

// "hostname" with n at 4 keeps three characters and the terminator, "host" with 5 fits exactly,
// and n at 1 leaves room for the terminator alone.
INSTANTIATE_TEST_SUITE_P(Table, Mystrncpy,
                         ::testing::Values(CopyCase{"hostname", 4, "hos"},
                                           CopyCase{"host", 5, "host"},
                                           CopyCase{"host", 10, "host"},
                                           CopyCase{"host", 1, ""},
                                           CopyCase{"host", 0, ""}));

// length is the size of the whole buffer, counting the text already in it and the terminator.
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
    // The extra byte copies the terminator, by which vnStrcat finds the end of the existing text.
    std::memcpy(buf, c.initial, std::strlen(c.initial) + 1);
    EXPECT_EQ(vnStrcat(buf, c.length, c.add), c.result);
    EXPECT_EQ(std::string(buf), c.expected);
    for (int i = c.length; i < static_cast<int>(sizeof buf); ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past the buffer at " << i;
}

// "ab" and "cd" need five bytes. With 4 only the "c" fits, so the text is cut to "abc" and the
// result is -1. Adding nothing to a full buffer still succeeds, while a null addition fails and
// leaves the text alone.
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
    // The first four bytes hold no terminator, so there is no end to append at, and the refusal
    // must leave all eight bytes as they were.
    EXPECT_EQ(vnStrcat(buf, 4, "y"), -1);
    EXPECT_EQ(std::string(buf, sizeof buf), "xxxxxxxx");
}

TEST(StrReplaceReturn, ReplacesNewlinesAndCarriageReturns)
{
    // Texts are arrays because they are changed in place. Each character is replaced on its own,
    // so "\r\n" becomes two underscores and the length stays the same.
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

struct DirCase {
    const char *path;
    const char *dir;  // null: no directory part
};

class GetLowestDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(GetLowestDir, TakesPartBeforeLastSeparator)
{
    const DirCase &c = GetParam();
    const char *dir = getLowestDir_(c.path);
    if (c.dir == nullptr)
        EXPECT_EQ(dir, nullptr);
    else
        EXPECT_STREQ(dir, c.dir);
}

// The table keeps only the c_str() pointer, so the string must live at namespace scope. Its
// 5001-character directory part is too long for the function, which answers null.
const std::string LONG_DIR = "/" + std::string(5000, 'd') + "/file";

// Slash and backslash both separate, and the last of either kind decides: "a/b\\c" gives "a/b". A
// file directly under the root has no directory part here, so "/file" gives null and not "/".
INSTANTIATE_TEST_SUITE_P(Table, GetLowestDir,
                         ::testing::Values(DirCase{"/vorntop/etc/vn.conf", "/vorntop/etc"},
                                           DirCase{"a/b\\c", "a/b"},
                                           DirCase{"a\\b/c", "a\\b"},
                                           DirCase{"relative/file", "relative"},
                                           DirCase{"/file", nullptr},
                                           DirCase{"file", nullptr},
                                           DirCase{LONG_DIR.c_str(), nullptr}));

struct CmdCase {
    const char *line;
    std::string name;
    int offset;  // of the name's first character
};

class GetCmdPathName : public ::testing::TestWithParam<CmdCase> {};

TEST_P(GetCmdPathName, FindsProgramName)
{
    const CmdCase &c = GetParam();
    // A length that is never set stays at -1, which makes the string construction below fail
    // instead of passing unnoticed.
    int len = -1;
    const char *name = getCmdPathName_(c.line, &len);
    // The result points into the command line itself, so the name ends by len and not by a
    // terminator.
    EXPECT_EQ(name - c.line, c.offset);
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(len)), c.name);
}

// Leading blanks are skipped and counted in the offset, so the name after blank, tab and newline
// starts at 3. A blank or a shell operator ends the name. Inside quotes blanks belong to it and
// the offset is 1, past the quote; a quote that is never closed runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(Table, GetCmdPathName,
                         ::testing::Values(CmdCase{"/bin/ls -l", "/bin/ls", 0},
                                           CmdCase{" \t\nprog;next", "prog", 3},
                                           CmdCase{"a&b", "a", 0}, CmdCase{"a>out", "a", 0},
                                           CmdCase{"a<in", "a", 0}, CmdCase{"a|b", "a", 0},
                                           CmdCase{"a\tb", "a", 0},
                                           CmdCase{"'my prog' -x", "my prog", 1},
                                           CmdCase{"\"open quote", "open quote", 1},
                                           CmdCase{"", "", 0}));

struct ReplaceCase {
    const char *oldLine;
    const char *newLine;
    int outLen;
    int result;
    std::string out;
};

class Replace1stCmd : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace1stCmd, SwapsProgramName)
{
    const ReplaceCase &c = GetParam();
    char out[64];
    // A refused call must not touch the output, so the filler is kept in before and compared
    // afterwards.
    std::memset(out, '#', sizeof out);
    out[sizeof out - 1] = '\0';
    const std::string before(out);
    EXPECT_EQ(replace1stCmd_(c.oldLine, c.newLine, out, c.outLen), c.result);
    EXPECT_EQ(std::string(out), c.result == 0 ? c.out : before);
}

// Only the program name of the new line is used: the "x" after /usr/bin/new is dropped, while the
// old line's leading blanks, quotes and arguments stay. In the last row 4 - 1 + 6 = 9 characters
// need 10 bytes, more than the 7 given.
INSTANTIATE_TEST_SUITE_P(
    Table, Replace1stCmd,
    ::testing::Values(ReplaceCase{"  old -a -b", "/usr/bin/new x", 64, 0, "  /usr/bin/new -a -b"},
                      ReplaceCase{"'old prog' -a", "new", 64, 0, "'new' -a"},
                      // 6 + 3 - 3 = 6 characters need 7 bytes
                      ReplaceCase{"old -a", "new", 7, 0, "new -a"},
                      ReplaceCase{"old -a", "new", 6, -1, ""},
                      ReplaceCase{"o -a", "longer", 7, -1, ""}));

TEST(GetNextToken, CutsAtColonEqualsAndComma)
{
    // The slash does not cut, so "5/6" stays one token, in the form that getValPair splits.
    char text[] = "mem=100,swp:5/6";
    char *sp = text;
    const char *expected[] = {"mem", "100", "swp", "5/6"};
    for (const char *want : expected) {
        const char *token = getNextToken(&sp);
        ASSERT_NE(token, nullptr);
        EXPECT_STREQ(token, want);
    }
    // At the end of the text the result is null and sp rests on the terminator, so another call is
    // harmless.
    EXPECT_EQ(getNextToken(&sp), nullptr);
    EXPECT_EQ(*sp, '\0');
    char *none = nullptr;
    EXPECT_EQ(getNextToken(&none), nullptr);
}

TEST(GetNextToken, RefusesTokenLongerThanItsBuffer)
{
    std::string text(5000, 't');
    char *sp = text.data();
    EXPECT_EQ(getNextToken(&sp), nullptr);
    // A refused token does not move sp, so a caller that loops must stop at the null result and
    // not wait for the end of the text.
    EXPECT_EQ(sp, text.data());
    // 4095 characters and the terminator make 4096 bytes, the longest token tested as accepted.
    std::string fits(4095, 't');
    sp = fits.data();
    ASSERT_NE(getNextToken(&sp), nullptr);
    EXPECT_EQ(sp, fits.data() + fits.size());
}

struct PairCase {
    const char *text;
    int result;
    int val1;
    int val2;
};

class GetValPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(GetValPair, SplitsAtSlash)
{
    const PairCase &c = GetParam();
    // getValPair works through a pointer to writable characters, so each case gets its own copy of
    // the literal.
    std::string text = c.text;
    char *sp = text.data();
    int v1 = 0;
    int v2 = 0;
    EXPECT_EQ(getValPair(&sp, &v1, &v2), c.result) << c.text;
    // On failure the contents of v1 and v2 are left open, so only the result counts.
    if (c.result == 0) {
        EXPECT_EQ(v1, c.val1) << c.text;
        EXPECT_EQ(v2, c.val2) << c.text;
    }
}

// 2147483647 marks a number that was not given, on either side of the slash. A comma ends the
// pair, so "3,5" reads as 3 with the second number absent. The empty text is accepted with both
// absent, but a lone slash is refused, as is 2147483648, which does not fit an int.
INSTANTIATE_TEST_SUITE_P(Table, GetValPair,
                         ::testing::Values(PairCase{"3/5", 0, 3, 5},
                                           PairCase{"3", 0, 3, 2147483647},
                                           PairCase{"/5", 0, 2147483647, 5},
                                           PairCase{"3/", 0, 3, 2147483647},
                                           PairCase{"", 0, 2147483647, 2147483647},
                                           PairCase{"3,5", 0, 3, 2147483647},
                                           PairCase{"/", -1, 0, 0}, PairCase{"x/5", -1, 0, 0},
                                           PairCase{"3/y", -1, 0, 0},
                                           PairCase{"2147483648", -1, 0, 0}));

struct GpuCase {
    const char *model;
    std::string name;
};

class GpuModel2resname : public ::testing::TestWithParam<GpuCase> {};

TEST_P(GpuModel2resname, NamesResource)
{
    EXPECT_EQ(std::string(gpuModel2resname(GetParam().model)), GetParam().name);
}

// Leading brand words are dropped only while something follows them, so "NVIDIA GeForce" keeps
// GeForce. Up to two of the remaining words are joined: "RTX 3090" becomes RTX3090, and "words"
// falls away after "extra". A digit, g or c, and a dot, as in "1g.5gb", adds MIG; "1x" does not.
// Null and empty models give an empty name without the gpu prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuModel2resname,
    ::testing::Values(GpuCase{nullptr, ""}, GpuCase{"NVIDIA GeForce RTX 3090", "gpuRTX3090"},
                      GpuCase{"Tesla V100-SXM2-16GB", "gpuV100-SXM2-16GB"},
                      GpuCase{"NVIDIA A100-SXM4-40GB extra words", "gpuA100-SXM4-40GBextra"},
                      GpuCase{"1g.5gb", "gpuMIG1g.5gb"}, GpuCase{"3c.20gb", "gpuMIG3c.20gb"},
                      GpuCase{"H100", "gpuH100"}, GpuCase{"NVIDIA GeForce", "gpuGeForce"},
                      GpuCase{"  Tesla   T4  ", "gpuT4"}, GpuCase{"", ""},
                      GpuCase{"1x", "gpu1x"}));

TEST(GpuModel2resname, CutsLongModelWithinBuffer)
{
    const std::string model(200, 'm');
    const std::string name = gpuModel2resname(model.c_str());
    // The model is cut to 60 characters, which with the prefix makes a name of 63.
    EXPECT_EQ(name, "gpu" + std::string(60, 'm'));
}

TEST(EncryptPass, ReturnsOwnedUnchangedCopy)
{
    for (auto fn : {encryptPass, decryptPass}) {
        // The result is a separate allocation that the caller owns, also for null, which gives an
        // empty string.
        Owned out(fn("pw"));
        EXPECT_STREQ(out.get(), "pw");
        Owned empty(fn(nullptr));
        EXPECT_STREQ(empty.get(), "");
    }
    for (auto fn : {encryptByKey_, decryptByKey_}) {
        // The key comes first and the text second; the result equals the text.
        Owned out(fn("key", "text"));
        EXPECT_STREQ(out.get(), "text");
    }
}

TEST(FCLOSEUP, ClosesAndClearsOrSetsFileError)
{
    std::FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // Cleared first, so that the later check sees only what FCLOSEUP sets.
    vnerrno = 0;
    EXPECT_EQ(FCLOSEUP(&fp), 0);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(vnerrno, 0);
    // fp is null by now. The call still returns 0, so only vnerrno tells that there was no file to
    // close.
    EXPECT_EQ(FCLOSEUP(&fp), 0);
    EXPECT_EQ(vnerrno, VNERR_FILE_SYS);
}

}  // namespace
