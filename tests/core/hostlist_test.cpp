// Host lists: the words of a command checked against the cluster, range
// expansion and condensing back into ranges.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hostlist.h"
#include "core/lshooks.h"
#include "core/support/fakeresolver.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"

namespace {

using vorn::test::FakeResolver;
using vorn::test::TempDir;

// Tests host lists in three steps: expanding ranges, condensing names back into ranges, and
// splitting and checking the words of a command. Expansion and word splitting hand back an array
// with a count, which toVector copies into strings for comparison. Expansion and condensing need
// no resolver, while the asked-hosts test runs against a fake one and a replaced cluster-name
// hook.
std::vector<std::string> toVector(char **names, int n)
{
    return std::vector<std::string>(names, names + n);
}

// An empty list gives "", which is what the blank-only cases expect. The separator depends on out
// being non-empty, so an empty first name would leave no trace.
std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

struct ExpandCase {
    const char *list;
    const char *names;  // joined by blanks
};

// A word expands only when both bounds are digits of equal width and the first is not above the
// last. Otherwise it is kept as written, and that is not an error. The width carries over: [08-10]
// gives 08, 09, 10.
const ExpandCase kExpandCases[] = {
    {"node[01-03]", "node01 node02 node03"},
    {"  a[8-10]b  c ", "a[8-10]b c"},       // bounds of different widths: no range
    {"a[08-10]b", "a08b a09b a10b"},
    {"x[5-5] y", "x5 y"},
    {"r[3-1]", "r[3-1]"},                   // first above last: the word stands for itself
    {"r[a-c] r[1-] r[-2] r[12]", "r[a-c] r[1-] r[-2] r[12]"},
    {"n[1-2]-[3-4]", "n1-[3-4] n2-[3-4]"},  // only the first range expands
    {"plain\tlist\nof names", "plain list of names"},
    {"", ""},
    {"   ", ""},
};

TEST(HostList, ExpandsRanges)
{
    for (const ExpandCase &c : kExpandCases) {
        int n = -1;
        char **names = expandCompactHost(c.list, &n);
        ASSERT_NE(names, nullptr) << c.list;
        EXPECT_EQ(joined(toVector(names, n)), c.names) << c.list;

        // The string form must give the same names as the array form. It takes a writable char *,
        // so it gets a heap copy instead of the literal.
        char *text = expandCompactHostStr(strdup(c.list));
        ASSERT_NE(text, nullptr) << c.list;
        EXPECT_STREQ(text, c.names) << c.list;
    }
    int n = -1;
    // A null list counts as an empty one: the array is still non-null and the count is 0. A null
    // result is thus left to mean refusal.
    EXPECT_NE(expandCompactHost(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(expandCompactHostStr(nullptr), "");
}

TEST(HostList, ExpansionRefusesOverlongNamesAndLists)
{
    const std::string name79(79, 'n');
    int n = 0;
    ASSERT_NE(expandCompactHost(name79.c_str(), &n), nullptr);
    EXPECT_EQ(n, 1);

    // The limits are 79 characters for a name and a total length for the joined text. In the
    // second entry 78 characters plus the two digits of 08 make 80.
    const std::string tooLong[] = {
        std::string(80, 'n'),
        std::string(78, 'n') + "[08-10]",       // names of 80 characters
        "host[000001-100000]",                  // 100000 names of 10 characters
        "host[000001-023831] abc",              // one blank and three characters too many
    };
    for (const std::string &list : tooLong) {
        // Both values are reset on each round, so the checks below prove that this very call set
        // the error and cleared the count.
        vnerrno = 0;
        n = -1;
        EXPECT_EQ(expandCompactHost(list.c_str(), &n), nullptr) << list.substr(0, 40);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
        EXPECT_EQ(expandCompactHostStr(strdup(list.c_str())), nullptr);
    }
    // The last list that fits: 23831 names of 10 characters with their blanks.
    const char *fits = "host[000001-023831]";
    ASSERT_NE(expandCompactHost(fits, &n), nullptr);
    EXPECT_EQ(n, 23831);
    // 23831 names of 10 characters take 238310, and the 23830 blanks between them bring the text
    // to 262140. Adding " abc" makes 262144, which is refused above.
    EXPECT_EQ(std::strlen(expandCompactHostStr(strdup(fits))), 262140u);
}

TEST(HostList, CondensesIntoRanges)
{
    struct Case {
        const char *list;
        const char *condensed;
    };
    // Names are sorted as text first, then neighbours with the same prefix, the same digit width
    // and consecutive numbers are merged. So node10 sorts before node9. A duplicate does not
    // continue a run: the first node1 stands alone and the second starts node[1-2]. Only the
    // trailing digits count, as a1b[1-3] shows.
    const Case cases[] = {
        {"node03 node01 node02 node05 x", "node[01-03] node05 x"},
        {"ab01 ab02 cd03", "ab[01-02] cd03"},
        {"node9 node10", "node10 node9"},        // widths differ, and so does the order
        {"x01 x02", "x01 x02"},                  // a one-character prefix does not match
        {"n-1 n-2 n_3 n~4", "n-[1-2] n_3 n~4"},
        {"a1b1 a1b2 a1b3", "a1b[1-3]"},
        {"node1 node1 node2", "node1 node[1-2]"},
        {"rack1-01 rack1-02 rack2-01", "rack1-[01-02] rack2-01"},
        {"abc1 abc abc2", "abc abc[1-2]"},        // a name without digits breaks nothing
        {"n-0999 n-1000", "n-[0999-1000]"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(condenseHostListStr(c.list), c.condensed) << c.list;
    EXPECT_STREQ(condenseHostListStr(nullptr), "");

    // The caller's array comes back sorted.
    std::vector<std::string> storage = {"nd03", "nd01", "zz", "nd02"};
    // These pointers lead into the strings of storage, so storage must neither grow nor go away
    // while names is in use.
    std::vector<char *> names;
    for (std::string &s : storage)
        names.push_back(s.data());
    EXPECT_STREQ(condenseHostList(names.data(), 4), "nd[01-03] zz");
    EXPECT_EQ(toVector(names.data(), 4), (std::vector<std::string>{"nd01", "nd02", "nd03", "zz"}));
}

TEST(HostList, CondensingLeavesOverlongPartsAlone)
{
    // Prefixes past 59 characters and digit runs past 15 are not taken apart.
    const std::string p59(58, 'p');
    const std::string p60(59, 'p');
    // The "a" added here completes the prefix: 58 + 1 is 59 characters and condenses, while 59 + 1
    // is 60 and comes back unchanged.
    const std::string list59 = p59 + "a1 " + p59 + "a2";
    EXPECT_EQ(std::string(condenseHostListStr(list59.c_str())), p59 + "a[1-2]");
    const std::string list60 = p60 + "a1 " + p60 + "a2";
    EXPECT_EQ(std::string(condenseHostListStr(list60.c_str())), list60);
    // Fifteen digits still form a range, sixteen do not. The prefix has two letters because a
    // single one would never condense.
    EXPECT_STREQ(condenseHostListStr("nn000000000000001 nn000000000000002"),
                 "nn[000000000000001-000000000000002]");
    EXPECT_STREQ(condenseHostListStr("nn0000000000000001 nn0000000000000002"),
                 "nn0000000000000001 nn0000000000000002");
}

TEST(HostList, AskedHostsAreCopiedAndChecked)
{
    TempDir conf;
    // Set before the first lookup, so that no host file from the machine's own configuration can
    // answer for these names.
    setenv("VN_ENVDIR", conf.path().c_str(), 1);
    FakeResolver resolver;
    resolver.add("h1", "h1", "127.0.0.2");
    resolver.add("h2", "h2", "127.0.0.3");
    // Stands in for the cluster-name check: a word it accepts is valid without being resolved,
    // hence no query for mycluster below.
    vorn::lsClusterNameCmp = [](const char *name) { return std::strcmp(name, "mycluster") == 0 ? 1 : 0; };

    char **hosts = nullptr;
    int count = -1;
    int invalid = -1;
    std::string words = "  h1 mycluster\th2 ";
    ASSERT_EQ(getAskedHosts_(words.data(), &hosts, &count, &invalid, 1), 0);
    EXPECT_EQ(toVector(hosts, count), (std::vector<std::string>{"h1", "mycluster", "h2"}));
    // Zero here is no sign of success by itself, since it is also the index of the first word. The
    // return value has to be read first.
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(resolver.queriesFor("mycluster"), 0);

    words = "h1 nowhere h2 gone";
    vnerrno = 0;
    EXPECT_EQ(getAskedHosts_(words.data(), &hosts, &count, &invalid, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
    // The index is that of the first bad word: "nowhere" at 1, not "gone" at 3. The full list is
    // still handed back on failure.
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(toVector(hosts, count), (std::vector<std::string>{"h1", "nowhere", "h2", "gone"}));

    // Unchecked, anything goes; words are cut to 127 characters and the array
    // grows past its first 64 places.
    std::string many = std::string(200, 'w');
    for (int i = 0; i < 150; ++i)
        many += " u" + std::to_string(i);
    // Taken just before the call, so the later comparison shows that an unchecked list causes no
    // lookups at all.
    const int queries = resolver.nameQueries();
    ASSERT_EQ(getAskedHosts_(many.data(), &hosts, &count, &invalid, 0), 0);
    // One long word plus u0 to u149 make 151, so the last name sits at index 150.
    ASSERT_EQ(count, 151);
    EXPECT_EQ(std::string(hosts[0]), std::string(127, 'w'));
    EXPECT_STREQ(hosts[150], "u149");
    EXPECT_EQ(resolver.nameQueries(), queries);

    // A null word list succeeds with no hosts, even with checking on.
    ASSERT_EQ(getAskedHosts_(nullptr, &hosts, &count, &invalid, 1), 0);
    EXPECT_EQ(count, 0);
}

}  // namespace
