// The conditional configuration reader: trees built from directive files,
// the lines read back under each set of conditions, the directive errors with
// their messages, and reads that follow a failed one or a partial one.
#include "vorn/condconf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "conf/support/logsink.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Lets a unique_ptr release the tree through vnFreeConf. unique_ptr does not call its deleter for
// null, so a load that failed needs no special handling.
struct ConfDeleter {
    void operator()(lsConf *conf) const { vnFreeConf(conf); }
};
using ConfPtr = std::unique_ptr<lsConf, ConfDeleter>;

// Marks a condition as holding by a linear search of conds, whose entries share their index with
// values. A name the file never registered changes nothing and reports nothing, so a misspelt one
// leaves its condition false.
void setCond(lsConf *conf, const std::string &name)
{
    for (int i = 0; i < conf->numConds; ++i) {
        if (name == conf->conds[i])
            conf->values[i] = 1;
    }
}

// Copies the names in registration order, so the result can be compared with a plain list.
std::vector<std::string> condNames(const lsConf *conf)
{
    return std::vector<std::string>(conf->conds, conf->conds + conf->numConds);
}

// Every line of the tree in the given mode, each prefixed with its number.
std::vector<std::string> readAll(lsConf *conf, int confFormat)
{
    std::vector<std::string> out;
    int lineNum = 0;
    while (const char *line = getNextLineC_conf(conf, &lineNum, confFormat))
        out.push_back(std::to_string(lineNum) + ":" + line);
    return out;
}

class CondConf : public ::testing::Test {
protected:
    // Writes the text over the same vn.conf each time and builds the tree from it; the result is
    // null when the text is refused. path_ is set first because the expected log lines quote it.
    ConfPtr load(const std::string &text)
    {
        path_ = dir_.file("vn.conf");
        writeFile(path_, text);
        return ConfPtr(vnGetConf(path_.c_str()));
    }
    const std::string &path() const { return path_; }

    TempDir dir_;
    std::string path_;
};

const char *const CHAIN = "#if x\na\n#elif y\nb\n#else\nc\n#endif\nd\n";
const char *const NESTED = "#if x\n#if y\na\n#endif\nb\n#else\nc\n#endif\nd\n";

// truths lists the conditions set to 1; the others stay at 0. The expected lines have the
// "number:text" form that readAll gives.
struct ReadCase {
    const char *name;
    const char *text;
    std::set<std::string> truths;
    int confFormat;
    std::vector<std::string> lines;
};

TEST_F(CondConf, ReadsTheBranchesWhoseConditionsHold)
{
    const ReadCase cases[] = {
        {"if true", "#if x\ntext\n#endif\n", {"x"}, 1, {"2:text"}},
        {"if false", "#if x\ntext\n#endif\n", {}, 1, {}},
        {"chain if", CHAIN, {"x"}, 1, {"2:a", "8:d"}},
        {"chain if over elif", CHAIN, {"x", "y"}, 1, {"2:a", "8:d"}},
        {"chain elif", CHAIN, {"y"}, 1, {"4:b", "8:d"}},
        {"chain else", CHAIN, {}, 1, {"6:c", "8:d"}},
        {"nested both", NESTED, {"x", "y"}, 1, {"3:a", "5:b", "9:d"}},
        {"nested outer", NESTED, {"x"}, 1, {"5:b", "9:d"}},
        {"nested inner only", NESTED, {"y"}, 1, {"7:c", "9:d"}},
        // What follows an else goes to the branch read when the condition
        // does not hold, even when the if branch is empty.
        {"empty if branch false", "#if x\n#else\nb\n#endif\n", {}, 1, {"3:b"}},
        {"empty if branch true", "#if x\n#else\nb\n#endif\n", {"x"}, 1, {}},
        {"directive right after text", "a\n#if x\nb\n#endif\nc\n", {}, 1, {"1:a", "5:c"}},
        {"directives in any case", "#IF x\na\n#Else\nb\n#ENDIF\n", {}, 1, {"4:b"}},
        // "# if" is no directive: a comment in mode 1, a line in mode 0.
        {"spaced hash is comment", "# if x\na\n", {}, 1, {"2:a"}},
        {"spaced hash kept raw", "# if x\na\n", {}, 0, {"1:# if x", "2:a"}},
        {"continuation joins directly", "a\\\nb\n", {}, 1, {"2:ab"}},
        {"continuation keeps blank before it", "a \\\nb\n", {}, 1, {"2:a b"}},
        {"continuation across branch", "#if x\na\\\n#endif\nb\n", {"x"}, 1, {"4:ab"}},
        {"comment and backslash blank", "k = v\\ w # note\n", {}, 1, {"1:k = vw"}},
        {"other backslash kept", "a\\b\n", {}, 1, {"1:a\\b"}},
        {"blank lines skipped", "\n   \na\n\n", {}, 1, {"3:a"}},
        {"blank lines skipped raw", "\n   \na\n\n", {}, 0, {"3:a"}},
        {"no final newline", "#if x\n#endif\nlast", {}, 1, {"3:last"}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfPtr conf = load(c.text);
        ASSERT_NE(conf, nullptr);
        for (const std::string &t : c.truths)
            setCond(conf.get(), t);
        EXPECT_EQ(readAll(conf.get(), c.confFormat), c.lines);
        // A finished tree keeps giving null, and a null line number pointer is accepted.
        EXPECT_EQ(getNextLineC_conf(conf.get(), nullptr, c.confFormat), nullptr);
    }
}

// N leads to M and M to x, so both #if lines test x. Only x is registered, and setting it opens
// both branches.
TEST_F(CondConf, MacrosStandForTheirConditions)
{
    ConfPtr conf = load("#define M x\n#define N M # the same\n#if N\na\n#endif\n#if M\nb\n#endif\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(condNames(conf.get()), std::vector<std::string>{"x"});
    EXPECT_EQ(checkCond(conf.get(), "x"), 0);
    setCond(conf.get(), "x");
    EXPECT_EQ(checkCond(conf.get(), "x"), 1);
    EXPECT_EQ(readAll(conf.get(), 1), (std::vector<std::string>{"4:a", "7:b"}));
}

// The second b, in the #elif, adds no entry, the comment after a is cut off, and a name with a
// blank inside is kept whole.
TEST_F(CondConf, ConditionsAreRegisteredOnceInFileOrder)
{
    ConfPtr conf = load("#if b\n#endif\n#if a # why\n#elif b\n#endif\n#if multi word\n#endif\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(condNames(conf.get()), (std::vector<std::string>{"b", "a", "multi word"}));
    // 1 is also the answer for a name already registered, and the count stays at 3.
    EXPECT_EQ(addCond(conf.get(), "a"), 1);
    EXPECT_EQ(conf->numConds, 3);
}

TEST_F(CondConf, ARegistrationThatRunsOutOfMemoryGivesZero)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    ConfPtr conf = load("#if a\n#endif\n");
    ASSERT_NE(conf, nullptr);
    // Larger than the room the child is given.
    const std::string large(std::size_t{24} << 20, 'c');
    // 0: 0 with the memory error and nothing registered; 1: another result;
    // 2: wrong error; 3: registered; 4: an exception came out; -1: the child
    // died.
    const int got = vorn::test::runInChild([&] {
        // 100 lies outside the codes listed above, so a limit that could not be set is told apart
        // from a wrong result.
        if (!vorn::test::limitAddressSpace(std::size_t{8} << 20))
            return 100;
        // Cleared first, so that the memory error checked below can only come from this call.
        vnerrno = 0;
        try {
            if (addCond(conf.get(), large.c_str()) != 0)
                return 1;
        } catch (...) {
            return 4;
        }
        if (vnerrno != VNERR_MALLOC)
            return 2;
        // The one condition expected is "a", registered by the load before the child was started.
        return conf->numConds == 1 ? 0 : 3;
    });
    EXPECT_EQ(got, 0);
}

struct ErrorCase {
    const char *text;
    std::string message;
};

TEST_F(CondConf, DirectiveErrorsGiveNothingAndSayWhere)
{
    const ErrorCase cases[] = {
        {"#endif\n", "If-less endif."},
        {"a\n#elif y\n", "If-less elif."},
        {"#else\n", "If-less else."},
        {"#if x\na\n", "Missing endif."},
        {"#if\n", "Condition name expected after #if.."},
        {"#if # only a comment\n#endif\n", "Condition name expected after #if.."},
        {"#if x\n#elif\n#endif\n", "Condition name expected after #elif.."},
        // A second else, or an elif after the else, would lose the lines of
        // a branch.
        {"#if x\na\n#else\nb\n#else\nc\n#endif\nd\n", "Unexpected else."},
        {"#if x\n#elif y\n#else\n#elif z\n#endif\n", "Unexpected elif."},
        {"#if x\n#else\n#else\n#endif\n", "Unexpected else."},
    };
    // Runs parallel to cases, so a new case needs its line at the same position. An if left open
    // is reported at the last line read: 2 for "#if x\na\n".
    const int lineOf[] = {1, 2, 1, 2, 1, 1, 2, 5, 4, 3};
    int i = 0;
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        LogSink log;
        // Starts from a nonzero error, so the 0 expected below shows that a directive error resets
        // vnerrno.
        vnerrno = VNERR_VNLS_DOWN;
        ConfPtr conf = load(c.text);
        EXPECT_EQ(conf, nullptr);
        EXPECT_EQ(vnerrno, 0);
        const std::string where = "vnGetConf: " + path() + "(" + std::to_string(lineOf[i++]) + "): ";
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{LOG_ERR, where + c.message}}));
    }
}

TEST_F(CondConf, DefineWithoutItsTwoNamesPrintsTheSameLineEitherWay)
{
    // No name, one name, and one name followed by a comment, which does not count as the second.
    for (const char *text : {"#define\n", "#define M\n", "#define M   # no condition\n"}) {
        SCOPED_TRACE(text);
        LogSink log;
        EXPECT_EQ(load(text), nullptr);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"vnGetConf: " + path() +
                                                        "(1): Both macro and condition name "
                                                        "expected after #define."});
    }
}

TEST_F(CondConf, MissingOrNullFileName)
{
    LogSink log;
    const std::string missing = dir_.file("absent.conf");
    EXPECT_EQ(vnGetConf(missing.c_str()), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    // An absent file is logged at debug level only, while a null name is logged as an error;
    // vnerrno is the same for both.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                               {LOG_DEBUG, "vnGetConf: Can't open configuration file <" + missing + ">."}}));
    // Drops the first line, so the next comparison sees only what the null name logged.
    log.clear();
    EXPECT_EQ(vnGetConf(nullptr), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{LOG_ERR, "vnGetConf: Null filename."}}));
}

TEST_F(CondConf, AFailedReadLeavesNothingForTheNext)
{
    // The failing file defines a macro and leaves an if open and a large
    // unread rest behind its error; none of it may reach the next file.
    std::string bad = "#define M x\n#if M\n#if y\n#endif\n#else\n#else\n";
    for (int i = 0; i < 5000; ++i)
        bad += "filler line " + std::to_string(i) + "\n";
    {
        LogSink log;
        EXPECT_EQ(load(bad), nullptr);
        EXPECT_EQ(log.texts().size(), 1u);
    }
    ConfPtr conf = load("#if M\na\n#else\nb\n#endif\nc\n");
    ASSERT_NE(conf, nullptr);
    // Had the macro survived, #if M would have registered x. M is a plain condition here and is
    // not set, so the else branch is read.
    EXPECT_EQ(condNames(conf.get()), std::vector<std::string>{"M"});
    EXPECT_EQ(readAll(conf.get(), 1), (std::vector<std::string>{"4:b", "6:c"}));
}

TEST_F(CondConf, RewindStartsAgainAfterAPartialRead)
{
    ConfPtr conf = load(NESTED);
    ASSERT_NE(conf, nullptr);
    setCond(conf.get(), "x");
    setCond(conf.get(), "y");
    int lineNum = 0;
    ASSERT_STREQ(getNextLineC_conf(conf.get(), &lineNum, 1), "a");
    // Stopped inside two open conditions: a plain restart at the root would
    // skip both branches.
    rewindConf(conf.get());
    EXPECT_EQ(readAll(conf.get(), 1), (std::vector<std::string>{"3:a", "5:b", "9:d"}));
    rewindConf(conf.get());
    // Index 1 is y, the second name registered. Values survive a rewind, so x still holds: "a"
    // disappears and "b" stays.
    conf->values[1] = 0;
    EXPECT_EQ(readAll(conf.get(), 1), (std::vector<std::string>{"5:b", "9:d"}));
    rewindConf(nullptr);
}

TEST_F(CondConf, ReadingTwiceGivesTheSameAndLeaksNothing)
{
    for (int round = 0; round < 2; ++round) {
        ConfPtr conf = load(CHAIN);
        ASSERT_NE(conf, nullptr);
        setCond(conf.get(), "y");
        EXPECT_EQ(readAll(conf.get(), 1), (std::vector<std::string>{"4:b", "8:d"}));
        // The variant without a line number finds the same exhausted tree and also gives null.
        EXPECT_EQ(getNextLine_conf(conf.get(), 1), nullptr);
    }
    vnFreeConf(nullptr);
}

TEST_F(CondConf, RawLinesKeepTheirNumbers)
{
    ConfPtr conf = load("one\n#if x\nskipped\n#endif\n\nsix\n");
    ASSERT_NE(conf, nullptr);
    std::vector<std::string> raw;
    int lineNum = 0;
    while (const char *line = readNextLine(conf.get(), &lineNum))
        raw.push_back(std::to_string(lineNum) + ":" + line);
    EXPECT_EQ(raw, (std::vector<std::string>{"1:one", "5:", "6:six"}));
}

}  // namespace
}  // namespace vorn::test
