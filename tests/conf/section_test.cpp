// The section grammar: horizontal sections with their messages, table
// headers and rows, finding and skipping sections in plain and conditional
// files, window lists and administrators lists.
#include "vorn/confsection.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conf/sectionread.h"
#include "conf/support/fixtures.h"
#include "conf/support/logsink.h"
#include "core/identity.h"
#include "core/linereader.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Feeds small configuration texts, header lines and rows to the section parsers and compares what
// they store with what they log. Horizontal sections and tables both fill a keymap array that ends
// at a null key: a header gives each key its column, and a row or a KEY = value line then gives it
// a value. Whole-file tests find a Begin line first and skip its section afterwards, with one line
// counter passed through both calls so that messages name the right line. The remaining tests
// cover time windows, the growing administrators list and the keys made from load indices. Log
// text is captured by a LogSink in scope during the calls.
struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Walks the array up to its null key, so an array without that terminator would be overrun. A key
// whose val is null is left out while an empty string is kept, which lets a test tell "never set"
// from a value written as "-".
std::map<std::string, std::string> valuesOf(const keymap *keys)
{
    std::map<std::string, std::string> out;
    for (const keymap *k = keys; k->key != nullptr; ++k) {
        if (k->val != nullptr)
            out[k->key] = k->val;
    }
    return out;
}

struct HCase {
    const char *name;
    const char *text;  // the section's lines after its Begin line
    int exact;
    int result;
    std::map<std::string, std::string> values;
    std::vector<std::string> log;
};

TEST(Section, HorizontalSectionsStoreTheirValuesAndReportBadLines)
{
    const HCase cases[] = {
        {"bracketed", "KEY=(a b c)\nEnd Parameters\n", 0, 0, {{"KEY", "a b c"}}, {}},
        {"bracketed spaced", "KEY = (a b c)\nEnd Parameters\n", 0, 0, {{"KEY", "a b c"}}, {}},
        {"bracket later in value", "KEY = x(y)\nEnd Parameters\n", 0, 0, {{"KEY", "x(y)"}}, {}},
        {"unclosed bracket to end", "KEY = (a b\nEnd Parameters\n", 0, 0, {{"KEY", "a b"}}, {}},
        {"dash is empty", "key = -\nEND parameters\n", 0, 0, {{"KEY", ""}}, {}},
        {"last value wins", "KEY=1\nKEY=2\nEnd Parameters\n", 0, 0, {{"KEY", "2"}}, {}},
        {"missing equals", "KEY 1\nNAME=n\nEnd Parameters\n", 0, 0, {{"NAME", "n"}},
         {"readHvalues: <F>(2): missing '=' after keyword KEY, section Parameters ignoring the line"}},
        {"null value keeps the earlier", "KEY=1\nKEY =\nEnd Parameters\n", 0, 0, {{"KEY", "1"}},
         {"readHvalues: <F>(3): null value after keyword KEY, section Parameters ignoring the line"}},
        {"unknown keyword", "BOGUS=1\nKEY=2\nEnd Parameters\n", 0, 0, {{"KEY", "2"}},
         {"readHvalues: <F>(2): invalid keyword BOGUS in section Parameters, ignoring the line"}},
        // A keyword that starts with the letters of End does not end it.
        {"End as a prefix", "ENDTIME=5\nKEY=1\nEnd Parameters\n", 0, 0,
         {{"ENDTIME", "5"}, {"KEY", "1"}}, {}},
        {"end without name", "KEY=1\nend\n", 0, 0, {{"KEY", "1"}},
         {"<F>(3): section Parameters ended without section name, ignored"}},
        {"end with another name", "KEY=1\nend Host\n", 0, 0, {{"KEY", "1"}},
         {"<F>(3): section Parameters ended with wrong section name Host,ignored"}},
        {"exact and complete", "KEY=1\nENDTIME=2\nNAME=3\nEnd Parameters\n", 1, 0,
         {{"KEY", "1"}, {"ENDTIME", "2"}, {"NAME", "3"}}, {}},
        {"exact with keywords missing", "KEY=1\nEnd Parameters\n", 1, -1, {},
         {"readHvalues: <F>(3): required keyword ENDTIME is missing in section Parameters, ignoring the section",
          "readHvalues: <F>(3): required keyword NAME is missing in section Parameters, ignoring the section"}},
        {"premature end", "KEY=1\nNAME=2\n", 0, -1, {},
         {"readHvalues: <F>(3): Premature EOF in section Parameters"}},
    };
    TempDir dir;
    for (const HCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cluster");
        writeFile(path, std::string("Begin Parameters\n") + c.text);
        FilePtr fp(std::fopen(path.c_str(), "r"));
        // Starts at 0 and is shared by the three readers below; each advances it, so a fresh
        // counter elsewhere in the chain would shift the line numbers in the messages.
        int lineNum = 0;
        char *begin = getBeginLine(fp.get(), &lineNum);
        // The returned text is the rest of the line after the word Begin, with the blank before
        // the section name still there.
        ASSERT_STREQ(begin, " Parameters");
        // readHvalues expects its first line to be read already and takes the later ones from the
        // file itself, so this call has to come between getBeginLine and readHvalues.
        char *line = getNextLineC_(fp.get(), &lineNum, 1);
        // Each val starts as null, which is how a keyword that was never given stays distinct from
        // one given as empty. The last entry ends the array.
        keymap keys[] = {{"KEY", nullptr, -1}, {"ENDTIME", nullptr, -1}, {"NAME", nullptr, -1},
                         {nullptr, nullptr, -1}};
        LogSink log;
        EXPECT_EQ(readHvalues(keys, line, fp.get(), path.c_str(), &lineNum, c.exact, "Parameters"),
                  c.result);
        // A refused section must leave nothing behind: in the case with missing keywords KEY=1 was
        // read before the End line, yet no values are expected after the -1.
        EXPECT_EQ(valuesOf(keys), c.values);
        EXPECT_EQ(log.texts(), withFile(c.log, path));
        for (const LogLine &l : log.lines())
            EXPECT_EQ(l.level, LOG_ERR);
        freekeyval(keys);
    }
}

// The positions are those of HOSTNAME, MODEL and TYPE in that order, with -1 for a key the header
// does not name. An empty list means that the positions are not checked.
struct HeaderCase {
    const char *header;
    int exact;
    int valid;
    std::vector<int> positions;
};

// Column numbers count from 0 and follow the header, not the key array: "type Hostname MODEL" puts
// TYPE at 0, HOSTNAME at 1 and MODEL at 2, hence {1, 2, 0}. A missing key is an error only with
// exact set, while a repeated or unknown word is refused even without it.
TEST(Section, TableHeadersNameEachKnownColumnOnce)
{
    const HeaderCase cases[] = {
        {"HOSTNAME model", 0, 1, {0, 1, -1}},
        {"type Hostname MODEL", 1, 1, {1, 2, 0}},
        {"HOSTNAME MODEL", 1, 0, {0, 1, -1}},
        {"HOSTNAME hostname", 0, 0, {}},
        {"HOSTNAME colour", 0, 0, {}},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.header);
        // The positions start at 7, a column that no header here has, so an expected -1 can only
        // come from keyMatch resetting the key.
        keymap keys[] = {{"HOSTNAME", nullptr, 7}, {"MODEL", nullptr, 7}, {"TYPE", nullptr, 7},
                         {nullptr, nullptr, 0}};
        // keyMatch takes a writable buffer, so it is given a copy and not the literal.
        std::string line = c.header;
        EXPECT_EQ(keyMatch(keys, line.data(), c.exact), c.valid);
        // A header refused for a missing key still has its positions checked; those refused for a
        // repeated or unknown word do not.
        if (!c.positions.empty())
            EXPECT_EQ((std::vector<int>{keys[0].position, keys[1].position, keys[2].position}),
                      c.positions);
    }
}

struct RowCase {
    const char *row;
    int result;
    std::map<std::string, std::string> values;
};

// keyMatch has to run before mapValues, because the positions it stores decide which key each word
// of the row goes to. A row with too few or too many words gives -1 and leaves no values, not even
// those that did fit.
TEST(Section, TableRowsFitTheHeaderOrAreRefusedWhole)
{
    const RowCase cases[] = {
        {"h1 m1 t1", 0, {{"A", "h1"}, {"B", "m1"}, {"C", "t1"}}},
        {"h1 ( a b ) t1", 0, {{"A", "h1"}, {"B", "a b"}, {"C", "t1"}}},
        {"h1 - t1", 0, {{"A", "h1"}, {"B", ""}, {"C", "t1"}}},
        {"h1 m1", -1, {}},
        {"h1 m1 t1 extra", -1, {}},
        // The values before the bracket fill the columns, but the bracketed
        // text would be lost.
        {"h1 m1 t1 (lost", -1, {}},
        {"h1 (m1 t1", -1, {}},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.row);
        // UNUSED is not in the header below, so it gets no column and no row can supply a value
        // for it.
        keymap keys[] = {{"A", nullptr, -1}, {"B", nullptr, -1}, {"C", nullptr, -1},
                         {"UNUSED", nullptr, -1}, {nullptr, nullptr, 0}};
        std::string header = "A B C";
        ASSERT_EQ(keyMatch(keys, header.data(), 0), 1);
        // Plants a value as if left from an earlier row. None of the expected maps contains
        // UNUSED, so mapValues has to clear old values even when the row is good; otherwise a row
        // could inherit data from another one.
        putValue(keys, "unused", "stale");
        std::string row = c.row;
        EXPECT_EQ(mapValues(keys, row.data()), c.result);
        EXPECT_EQ(valuesOf(keys), c.values);
        freekeyval(keys);
    }
}

TEST(Section, PutValueFindsKeysWithoutRegardToCase)
{
    keymap keys[] = {{"MANAGER", nullptr, -1}, {nullptr, nullptr, 0}};
    EXPECT_EQ(putValue(keys, "manager", "alice"), 0);
    EXPECT_STREQ(keys[0].val, "alice");
    // A lone dash is stored as an empty string, the same as in section lines and table rows, and
    // it replaces the earlier "alice".
    EXPECT_EQ(putValue(keys, "Manager", "-"), 0);
    EXPECT_STREQ(keys[0].val, "");
    EXPECT_EQ(putValue(keys, "admins", "bob"), -1);
    freekeyval(keys);
    // freekeyval also resets the pointer, so the same array can be filled again without pointing
    // at freed memory.
    EXPECT_EQ(keys[0].val, nullptr);
}

TEST(Section, SkippingSectionsOfAPlainFile)
{
    TempDir dir;
    const std::string path = dir.file("shared");
    writeFile(path,
              "stray line\n"
              "Begin One\nx = 1\nEnd\n"
              "BEGIN Two # comment\nrow\nend other\n"
              "begin Three\nrow\nEND three\n"
              "Begin Four\nrow\n");
    FilePtr fp(std::fopen(path.c_str(), "r"));
    LogSink log;
    int lineNum = 0;
    std::vector<std::string> names;
    // getBeginLine passes over lines that do not open a section, such as the stray first one, and
    // returns null at the end of the file, which ends the loop.
    while (char *rest = getBeginLine(fp.get(), &lineNum)) {
        std::string name = getNextWord_(&rest);
        names.push_back(name);
        // Leaves the file just after the End line, so the next search cannot take the section's
        // own rows for something else. Section Four has no End, so this call reaches the end of
        // the file and the next getBeginLine returns null.
        doSkipSection(fp.get(), &lineNum, path.c_str(), name.c_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three", "Four"}));
    EXPECT_EQ(log.texts(), withFile({"<F>(4): Section ended without section name, ignored",
                                     "<F>(7): Section Two ended with wrong section name: other, ignored",
                                     "doSkipSection: <F>(12): Premature EOF in section Four"},
                                    path));
}

struct CondSectionCase {
    std::vector<int> values;  // of the conditions a and b
    std::vector<std::string> sections;
    std::vector<std::string> log;
};

TEST(Section, SectionsOfAConditionalFileUnderEachCondition)
{
    TempDir dir;
    const std::string path = dir.file("vn.queues");
    writeFile(path,
              "#if a\n"
              "Begin Queue\nNAME = qa\nEnd Queue\n"
              "#elif b\n"
              "Begin Queue\nNAME = qb\nEnd Host\n"
              "#else\n"
              "Begin Queue\nNAME = qc\n"
              "#endif\n");
    const CondSectionCase cases[] = {
        {{1, 0}, {"Queue"}, {}},
        {{0, 1}, {"Queue"}, {"<F>(8): Section Queue ended with wrong section name: Host, ignored"}},
        {{0, 0},
         {"Queue"},
         {"doSkipSection_conf: <F>(11): Premature EOF in section Queue"}},
    };
    for (const CondSectionCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        // The file is loaded anew for each case, so reading starts at the top and no condition
        // value carries over from the case before.
        lsConf *conf = vnGetConf(path.c_str());
        ASSERT_NE(conf, nullptr);
        // Only the #if and #elif lines count as conditions; #else has no value of its own and
        // applies when both are 0.
        ASSERT_EQ(conf->numConds, 2);
        conf->values[0] = c.values[0];
        conf->values[1] = c.values[1];
        LogSink log;
        int lineNum = 0;
        std::vector<std::string> names;
        while (char *rest = getBeginLine_conf(conf, &lineNum)) {
            std::string name = getNextWord_(&rest);
            names.push_back(name);
            doSkipSection_conf(conf, &lineNum, path.c_str(), name.c_str());
        }
        EXPECT_EQ(names, c.sections);
        EXPECT_EQ(log.texts(), withFile(c.log, path));
        vnFreeConf(conf);
    }
    // Without a conf both calls have to return before they touch the line counter, which is null
    // here too.
    EXPECT_EQ(getBeginLine_conf(nullptr, nullptr), nullptr);
    doSkipSection_conf(nullptr, nullptr, "x", "y");
}

// A bad window does not spoil the list: it is reported and dropped, and the good ones are joined
// again with single blanks, even where the input had two.
TEST(Section, WindowListsKeepTheValidWindowsAsWritten)
{
    LogSink log;
    int lineNum = 7;
    vnerrno = 0;
    // Three windows are bad: "bad" is no time, 1:8:0-18 has a day on one side only and is called
    // ambiguous, and 8:61 has a minute out of range. 5:20:0-1:6:0 is kept although its end day has
    // the lower number.
    const char *list = "8:00-18:00  bad 1:8:0-1:18:0 1:8:0-18 5:20:0-1:6:0 8:61-9";
    char *kept = parsewindow(list, "cluster", &lineNum, "Host");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "8:00-18:00 1:8:0-1:18:0 5:20:0-1:6:0");
    // The kept list belongs to the caller and is released with free.
    std::free(kept);
    EXPECT_EQ(vnerrno, VNERR_CONF_SYNTAX);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "Invalid time expression in Host",
                  "File cluster section Host at line 7: Invalid time expression <bad>; ignored.",
                  "Ambiguous time in Host",
                  "File cluster section Host at line 7: Invalid time expression <1:8:0-18>; ignored.",
                  "Invalid time expression in Host",
                  "File cluster section Host at line 7: Invalid time expression <8:61-9>; ignored."}));
    // When no window survives, the result is null and not an empty string, the same as for a null
    // list.
    EXPECT_EQ(parsewindow("x-y 25-1", "cluster", &lineNum, "Host"), nullptr);
    EXPECT_EQ(parsewindow(nullptr, "cluster", &lineNum, "Host"), nullptr);
}

// A window whose end comes before its start is still valid, while a single time without a dash is
// not. The text is compared afterwards because a parser that cuts its input at the separators
// would damage the caller's string.
TEST(Section, ValidWindowLeavesItsTextWhole)
{
    const char text[] = "1:18:0-1:8:0";
    EXPECT_EQ(validWindow(text, "ctx"), 0);
    EXPECT_STREQ(text, "1:18:0-1:8:0");
    EXPECT_EQ(validWindow("18", "ctx"), -1);
}

TEST(Section, AdministratorsListsGrowAndSkipDuplicates)
{
    // Replaces the user lookup, so the ids expected below do not depend on the accounts of the
    // machine that runs the test.
    vorn::pwByName = fakeUser;
    LogSink log(LC_TRACE);
    vorn::conf::AdminList a;
    // The capacity has to match the room in all three arrays, since putInLists relies on it to
    // decide when to grow them.
    a.capacity = 4;
    a.list.adminIds = static_cast<int *>(std::malloc(4 * sizeof(int)));
    a.list.adminGIds = static_cast<int *>(std::malloc(4 * sizeof(int)));
    a.list.adminNames = static_cast<char **>(std::malloc(4 * sizeof(char *)));
    // Duplicates and unknown users also return 0. Of these six names the second alice is dropped
    // and five are stored, so the fifth no longer fits into 4 places and the capacity becomes 8.
    for (const char *name : {"alice", "bob", "alice", "x1", "x2", "x3"})
        EXPECT_EQ(putInLists(name, &a.list, &a.capacity, "for QEL administrator"), 0);
    EXPECT_EQ(a.list.nAdmins, 5);
    EXPECT_EQ(a.capacity, 8);
    EXPECT_EQ(std::vector<std::string>(a.list.adminNames, a.list.adminNames + 5),
              (std::vector<std::string>{"alice", "bob", "x1", "x2", "x3"}));
    // The arrays run in parallel: entry i of the ids and group ids belongs to name i. A user
    // unknown on this host is kept, with -1 for both.
    EXPECT_EQ(std::vector<int>(a.list.adminIds, a.list.adminIds + 5),
              (std::vector<int>{1001, 1002, -1, -1, -1}));
    EXPECT_EQ(std::vector<int>(a.list.adminGIds, a.list.adminGIds + 5),
              (std::vector<int>{100, 101, -1, -1, -1}));
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  {LOG_WARNING, "putInLists: Duplicate user name <alice> for QEL administrator; ignored"},
                  {LOG_DEBUG, "putInLists: <x1> is not a valid user on this host"},
                  {LOG_DEBUG, "putInLists: <x2> is not a valid user on this host"},
                  {LOG_DEBUG, "putInLists: <x3> is not a valid user on this host"}}));
    EXPECT_EQ(isInlist(a.list.adminNames, "x2", 5), 1);
    // x2 is at index 3, so a search limited to the first 3 names must not see it.
    EXPECT_EQ(isInlist(a.list.adminNames, "x2", 3), 0);
}

TEST(Section, AnAdministratorsListWithoutRoomGrowsFromNothing)
{
    vorn::pwByName = fakeUser;
    LogSink log;
    vorn::conf::AdminList a;
    for (const char *name : {"alice", "bob", "carol"})
        EXPECT_EQ(putInLists(name, &a.list, &a.capacity, "for test"), 0);
    EXPECT_EQ(a.list.nAdmins, 3);
    EXPECT_EQ(a.capacity, 4);
    EXPECT_STREQ(a.list.adminNames[2], "carol");
    // Unknown users are only reported with the trace class on.
    EXPECT_TRUE(log.lines().empty());
}

// Without an info the keys are the 11 built-in index names followed by an empty key; with one,
// they come from its resource table.
TEST(Section, HostTableKeysAreTheLoadIndices)
{
    keymap keys[16] = {};
    initkeylist(keys, 13, 14, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back(keys[i].key);
    EXPECT_EQ(names, (std::vector<std::string>{"r15s", "r1m", "r15m", "ut", "pg", "io", "up", "it",
                                               "tmp", "swp", "mem", ""}));
    EXPECT_EQ(keys[13].key, nullptr);
    EXPECT_EQ(keys[5].position, 0);

    resItem table[3] = {};
    std::snprintf(table[0].name, sizeof table[0].name, "static");
    std::snprintf(table[1].name, sizeof table[1].name, "gpuload");
    // Only this entry is marked as a load index, so gpuload becomes the first key although it is
    // second in the table, and "static" gives no key.
    table[1].flags = RESF_LOAD_INDEX;
    vnInfo info{};
    info.nRes = 2;
    info.resTable = table;
    info.numIndx = 1;
    keymap two[3] = {};
    initkeylist(two, 3, 2, &info);
    EXPECT_STREQ(two[0].key, "gpuload");
    EXPECT_STREQ(two[1].key, "");
}

}  // namespace
}  // namespace vorn::test
