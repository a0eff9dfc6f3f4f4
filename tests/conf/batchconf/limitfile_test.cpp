// The resource limits of the limits file and of the YAML configuration, read
// against a store filled by hand: batch hosts hA, hB, hC with the host group
// g1 = hA hB, batch users u1 and u2 with the user group ug1 = u1 u2, queues
// q1 and q2, and a dictionary that knows the resource "mem" (and a name of
// 64 characters, one too long for a limit).
#include "conf/limittable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "core/support/yamlfixture.h"
#include "vorn/batch_params.h"
#include "vorn/log.h"
#include "vorn/yamlconf.h"

namespace vorn::test {
namespace {

using conf::Fill;
using conf::LimitPtr;
using Lines = std::vector<std::string>;

const std::string LONG_NAME(64, 'r');

// The store and the dictionary of every case.
class Store {
public:
    // The order matters: cluster_ is already built when the body runs, then the put calls fill the
    // store, and only the finished resource list is hooked into info_. Adding to resources_ after
    // its data() was taken could move the array and leave info_.resTable dangling.
    Store() : cluster_({{"hA", "linux", "m1"}, {"hB", "linux", "m1"}, {"hC", "linux", "m1"}})
    {
        resolver();
        putHosts({"hA", "hB", "hC"});
        putHostGroups({{"g1", "hA hB"}});
        putUsers({"u1", "u2"});
        putUserGroups({{"ug1", "u1 u2"}});
        putQueues({"q1", "q2"});
        const vnInfo *base = cluster_.info();
        // The dictionary is copied so that the long name can be added while the table that
        // cluster_ hands out stays as it was.
        resources_.assign(base->resTable, base->resTable + base->nRes);
        resItem extra{};
        std::snprintf(extra.name, sizeof extra.name, "%s", LONG_NAME.c_str());
        resources_.push_back(extra);
        // This is a member-by-member copy, so what info_ points to is still shared with base,
        // apart from resTable, which is redirected below. resTable and nRes have to change
        // together, since the count bounds the walk over the table.
        info_ = *base;
        info_.resTable = resources_.data();
        info_.nRes = static_cast<int>(resources_.size());
    }

    // The pointer leads into this object and its vector, so the Store has to outlive every read
    // that uses it. A copied Store would still point to the table of the one it was copied from.
    vnInfo *info() { return &info_; }

private:
    // Declared first and therefore destroyed last: info_ keeps pointers obtained from cluster_,
    // and resources_ starts as a copy of its table.
    Cluster cluster_;
    std::vector<resItem> resources_;
    vnInfo info_{};
};

std::string windowText(const limitRes &r)
{
    // A null text prints as "(null)" to keep it apart from the empty text that a value without a
    // window carries. The empty text is why expected lines such as "r 0 10 [] " end in a blank.
    std::string out = r.windows != nullptr ? r.windows : "(null)";
    // Monday's intervals show what the week holds.
    for (const windows_t *w = r.week[1]; w != nullptr; w = w->nextwind) {
        // %g prints whole hours without decimals, so 8:00-18:00 shows as "(8,18)". With at most
        // six significant digits for each number, both fit the buffer easily.
        char buf[64];
        std::snprintf(buf, sizeof buf, " (%g,%g)", static_cast<double>(w->opentime), static_cast<double>(w->closetime));
        out += buf;
    }
    // A window over midnight shows as two intervals of the same day: 22-6 gives "(22,25) (-1,6)",
    // where 25 and -1 lie just outside the day's hours and mark the ends that are open towards the
    // neighbouring days.
    return out;
}

// One line per consumer ("c <type> <def>=<value>") and per resource ("r
// <type> <value> [<resName>] <windows>"), after "limit <name> <admin>".
Lines describe(const resLimit &l)
{
    // The name must not be null here, as std::string is built from it. An unnamed limit has an
    // empty name and prints as "limit  -" with two blanks, while a null admin prints as "-".
    Lines out{"limit " + std::string(l.name) + " " + (l.admin != nullptr ? l.admin : "-")};
    for (int i = 0; i < l.nConsumer; ++i)
        out.push_back("c " + std::to_string(l.consumers[i].consumer) + " " + l.consumers[i].def + "=" +
                      l.consumers[i].value);
    for (int i = 0; i < l.nRes; ++i) {
        const limitRes &r = l.res[i];
        char value[32];
        // Nine significant digits are enough to tell any two floats apart, so a value that is off
        // by the smallest step still fails the comparison. Simple values stay short, such as 0.5
        // or 2048.
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(r.value));
        out.push_back("r " + std::to_string(r.res) + " " + value + " [" + r.resName + "] " + windowText(r));
    }
    return out;
}

Lines describe(const resLimitConf *conf)
{
    Lines out;
    // The null test comes before nLimit is read. A null result and an empty table therefore give
    // the same empty description, and tests that care about the difference have to check the
    // pointer themselves.
    for (int i = 0; conf != nullptr && i < conf->nLimit; ++i)
        for (const std::string &line : describe(conf->limits[i]))
            out.push_back(line);
    return out;
}

std::string section(const Lines &body)
{
    std::string text = "Begin Limit\n";
    for (const std::string &line : body)
        text += line + "\n";
    return text + "End Limit\n";
}

// One section to read, with what it must leave in the table and in the log. An empty limit also
// makes checkCases expect SE_CONF_WARNING in vnserrno instead of 0.
struct KeyCase {
    Lines body;     // between Begin Limit and End Limit
    Lines limit;    // the limit as described; empty when it is ignored
    Lines log;      // "<F>" is the file
};

// The log without its debug lines, which trace the consumers' expansion.
Lines withoutDebug(const LogSink &log)
{
    // Filtering goes by the level of the line and not by its text, so warnings and errors keep
    // their order.
    Lines out;
    for (const LogLine &l : log.lines())
        if (l.level != LOG_DEBUG)
            out.push_back(l.text);
    return out;
}

// Runs the cases one after another on the same store, each with its own file and log. With debug
// set, the log is compared whole; otherwise the debug lines are left out and the case need not
// list them.
void checkCases(Store &store, const std::vector<KeyCase> &cases, bool debug)
{
    for (const KeyCase &c : cases) {
        // Prints the section with a failure, since all cases share the same expectation lines
        // below.
        SCOPED_TRACE(section(c.body));
        ConfFile file(section(c.body), "vn.limits");
        LogSink log;
        resLimitConf *result = vnReadRes(file.conf(), store.info());
        // A refused limit still gives a table, only an empty one, so null is wrong for every case.
        // A failed ASSERT returns from this function and skips the remaining cases.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(describe(result), c.limit);
        EXPECT_EQ(debug ? log.texts() : withoutDebug(log), file.lines(c.log));
        // Accepted cases follow refused ones in the lists, so this also requires a read to set
        // vnserrno back to 0 and not to keep the warning of the read before.
        EXPECT_EQ(vnserrno, c.limit.empty() ? SE_CONF_WARNING : 0);
    }
}

// Checks that a list is kept twice: def holds the text as configured and value the names it
// expands to, so "all ~q2" comes out as "all ~q2=q1". A list that expands to nothing costs the
// whole limit, even though its SLOTS value is good.
TEST(LimitsFile, ConsumerKeysExpandTheirLists)
{
    Store store;
    // In the expected "c" lines a plain key has an even type and its PER_ form the next odd one:
    // QUEUES 0 and PER_QUEUE 1, up to USERS 6 and PER_USER 7. Both forms in one section are
    // refused before either list is expanded, hence no parse lines there. Projects are taken as
    // written, without a lookup. The def of a user consumer begins with a blank, which gives the
    // two blanks in "c 6  u1 u2".
    const std::vector<KeyCase> cases = {
        {{"NAME = l1", "QUEUES = q1 q2", "SLOTS = 10"},
         {"limit l1 -", "c 0 q1 q2=q1 q2", "r 0 10 [] "},
         {"parseQueues: for do_ResLimits the string is 'q1 q2'",
          "parseQueues: for do_ResLimits the string is replaced with 'q1 q2'"}},
        {{"NAME = l1", "PER_QUEUE = all ~q2", "SLOTS = 10"},
         {"limit l1 -", "c 1 all ~q2=q1", "r 0 10 [] "},
         {"parseQueues: for do_ResLimits the string is 'all ~q2'",
          "parseQueues: for do_ResLimits the string is replaced with 'q1'"}},
        {{"NAME = l1", "QUEUES = q3", "SLOTS = 10"},
         {},
         {"parseQueues: for do_ResLimits the string is 'q3'", "parseQueues: queue <q3> not found",
          "    do_ResLimits: File <F> in section Limit ending at line 5: No valid queues specified in QUEUES; ignoring the limit"}},
        {{"NAME = l1", "QUEUES = q1", "PER_QUEUE = q2", "SLOTS = 10"},
         {},
         {"do_ResLimits: File <F> in section Limit ending at line 6: Configure QUEUES and PER_QUEUE in the same Limit section; ignoring the limit"}},
        {{"NAME = l1", "PROJECTS = p1 p2", "SLOTS = 10"}, {"limit l1 -", "c 2 p1 p2=p1 p2", "r 0 10 [] "}, {}},
        {{"NAME = l1", "PER_PROJECT = p1", "SLOTS = 10"}, {"limit l1 -", "c 3 p1=p1", "r 0 10 [] "}, {}},
        {{"NAME = l1", "PROJECTS = p1", "PER_PROJECT = p2", "SLOTS = 10"},
         {},
         {"do_ResLimits: File <F> in section Limit ending at line 6: Configure PROJECTS and PER_PROJECT in the same Limit section; ignoring the limit"}},
        {{"NAME = l1", "HOSTS = g1", "SLOTS = 10"},
         {"limit l1 -", "c 4 g1=hA hB", "r 0 10 [] "},
         {"parseHosts: for do_ResLimits the string is 'g1'",
          "parseHosts: for do_ResLimits the string is replaced with 'hA hB'"}},
        {{"NAME = l1", "PER_HOST = all ~hA", "SLOTS = 10"},
         {"limit l1 -", "c 5 all ~hA=hB hC", "r 0 10 [] "},
         {"parseHosts: for do_ResLimits the string is 'all ~hA'",
          "parseHosts: for do_ResLimits the string is replaced with 'hB hC'"}},
        {{"NAME = l1", "HOSTS = hA ~hA", "SLOTS = 10"},
         {},
         {"parseHosts: for do_ResLimits the string is 'hA ~hA'",
          "do_ResLimits: File <F> in section Limit ending at line 5: No valid hosts or host group specified in HOSTS; ignoring the limit"}},
        {{"NAME = l1", "HOSTS = hA", "PER_HOST = hB", "SLOTS = 10"},
         {},
         {"do_ResLimits: File <F> in section Limit ending at line 6: Configure HOSTS and PER_HOST in the same Limit section; ignoring the limit"}},
        // The user consumer's def is the written text with its groups spelt out.
        {{"NAME = l1", "USERS = ug1", "SLOTS = 10"},
         {"limit l1 -", "c 6  u1 u2=u1 u2", "r 0 10 [] "},
         {"parseUsers: for do_ResLimits the string is 'ug1'",
          "parseUsers: for do_ResLimits the string is replaced with 'u1 u2'"}},
        {{"NAME = l1", "PER_USER = all ~u1", "SLOTS = 10"},
         {"limit l1 -", "c 7  all ~u1=u2", "r 0 10 [] "},
         {"parseUsers: for do_ResLimits the string is 'all ~u1'",
          "parseUsers: for do_ResLimits the string is replaced with 'u2'"}},
        {{"NAME = l1", "USERS = ~all", "SLOTS = 10"},
         {},
         {"parseUsers: for do_ResLimits the string is '~all'",
          "do_ResLimits: File <F> in section Limit ending at line 5: No valid users or user group specified in USERS; ignoring the limit"}},
        {{"NAME = l1", "USERS = u1", "PER_USER = u2", "SLOTS = 10"},
         {},
         {"do_ResLimits: File <F> in section Limit ending at line 6: Configure USERS and PER_USER in the same Limit section; ignoring the limit"}},
        // Consumers follow the key pairs' order, not the file's; "-" is no value.
        {{"PER_USER = u2", "PROJECTS = -", "HOSTS = hC", "PER_PROJECT = p", "QUEUES = q2", "JOBS = 1"},
         {"limit  -", "c 0 q2=q2", "c 3 p=p", "c 4 hC=hC", "c 7  u2=u2", "r 1 1 [] "},
         {"parseQueues: for do_ResLimits the string is 'q2'",
          "parseQueues: for do_ResLimits the string is replaced with 'q2'",
          "parseHosts: for do_ResLimits the string is 'hC'", "parseHosts: for do_ResLimits the string is replaced with 'hC'",
          "parseUsers: for do_ResLimits the string is 'u2'", "parseUsers: for do_ResLimits the string is replaced with 'u2'"}},
    };
    // The debug lines are compared here because they show the expansion: one line with the list as
    // given and, if names are left, one with the list that replaces it.
    checkCases(store, cases, true);
}

// Covers how a value is split: brackets make one entry each, and within an entry the value comes
// first and an optional window after it. That is why a lone "22-6" is refused as a count, while
// "10 22-6" is a count with a window.
TEST(LimitsFile, ResourceKeysTakeTimeWindowedValues)
{
    Store store;
    // Both bounds in this text are exclusive: 0 is accepted, while -1 and 2147483647 are refused.
    // The "%s" is a place for the lambda below to fill, not a format that is printed.
    const std::string refusedCount =
        "parseTimeWindowRes: File <F> in section Limit ending at line 5: SLOTS or JOBS value <%s> isn't a non-negative integer between -1 and 2147483647; ignored";
    // Each call works on a fresh copy of the template and replaces the two characters of "%s" with
    // the refused word. An empty word gives "<>", as expected for the empty brackets in "[] [20]".
    auto count = [&](const std::string &word) {
        std::string text = refusedCount;
        return text.replace(text.find("%s"), 2, word);
    };
    const std::string badResource =
        "parseTimeWindowRes: File <F> in section Limit ending at line 5: RESOURCE value isn't valid; ignored";
    // One bad entry refuses the whole value and with it the limit, even when another entry is
    // good, as in "[10] [20". Floats just below 2^31 are 128 apart, so 2147483646 rounds up to
    // 2147483648 and falls out of range. JOBS takes a size suffix, 2M being 2048. Resource names
    // are matched with their case, so mem is known and MEM is not, and the name may be separated
    // from its value by a comma or a blank.
    const std::vector<KeyCase> cases = {
        {{"NAME = l", "PER_HOST = hA", "SLOTS = [10 8:00-18:00] [20]"},
         {"limit l -", "c 5 hA=hA", "r 0 10 [] 8:00-18:00 (8,18)", "r 0 20 [] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 0"}, {"limit l -", "c 5 hA=hA", "r 0 0 [] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "JOBS = 2M"}, {"limit l -", "c 5 hA=hA", "r 1 2048 [] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 22-6"}, {}, {count("22-6")}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = -1"}, {}, {count("-1")}},
        {{"NAME = l", "PER_HOST = hA", "JOBS = abc"}, {}, {count("abc")}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 2147483647"}, {}, {count("2147483647")}},
        // Accepted by the integer parser, but its float is 2^31.
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 2147483646"}, {}, {count("2147483646")}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = [10"},
         {},
         {"parseTimeWindowRes: File <F> in section Limit ending at line 5: number of '[' is not match that of ']'; ignored"}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = [10] [20"},
         {},
         {"parseTimeWindowRes: File <F> in section Limit ending at line 5: number of '[' is not match that of ']'; ignored"}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = [] [20]"}, {}, {count("")}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 10 22-6"}, {"limit l -", "c 5 hA=hA", "r 0 10 [] 22-6 (22,25) (-1,6)"}, {}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 10 25-26"},
         {},
         {"Invalid time expression in Limit",
          "File <F> section Limit at line 5: Invalid time expression <25-26>; ignored.",
          "parseTimeWindowRes: File <F> in section Limit ending at line 5: invalid time window <25-26>; ignored"}},
        // The list check lets a same-day window that runs backwards through.
        {{"NAME = l", "PER_HOST = hA", "SLOTS = 10 1:18:0-1:8:0"},
         {},
         {"Ambiguous time in Limit",
          "parseTimeWindowRes: File <F> in section Limit ending at line 5: invalid time expression <1:18:0-1:8:0>; ignored"}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS_PER_PROCESSOR = 0.5"}, {"limit l -", "c 5 hA=hA", "r 2 0.5 [] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS_PER_PROCESSOR = [0 8-9]"},
         {"limit l -", "c 5 hA=hA", "r 2 0 [] 8-9 (8,9)"}, {}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS_PER_PROCESSOR = -1"},
         {},
         {"parseTimeWindowRes: File <F> in section Limit ending at line 5: SLOTS_PER_PROCESSOR value <-1> isn't a float number between 0 and 2147483648.0; ignored"}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS_PER_PROCESSOR = x"},
         {},
         {"parseTimeWindowRes: File <F> in section Limit ending at line 5: SLOTS_PER_PROCESSOR value <x> isn't a float number between 0 and 2147483648.0; ignored"}},
        {{"NAME = l", "HOSTS = hA", "SLOTS_PER_PROCESSOR = 1"},
         {},
         {"do_ResLimits: File <F> in section Limit ending at line 5: SLOTS_PER_PROCESSOR is specified without PER_HOST; ignoring the limit"}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = [mem,100]"}, {"limit l -", "c 5 hA=hA", "r 3 100 [mem] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = [mem 100]"}, {"limit l -", "c 5 hA=hA", "r 3 100 [mem] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem 1.5 8-9"}, {"limit l -", "c 5 hA=hA", "r 3 1.5 [mem] 8-9 (8,9)"}, {}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = [mem,2 8-9] [gpu 1]"},
         {"limit l -", "c 5 hA=hA", "r 3 2 [mem] 8-9 (8,9)", "r 3 1 [gpu] "}, {}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = [disk,100]"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = [MEM,100]"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem,"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = ,5"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem,x"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem,1000000000000"}, {}, {badResource}},
        {{"NAME = l", "PER_HOST = hA", "SLOTS_PER_PROCESSOR = 2147483648"},
         {},
         {"parseTimeWindowRes: File <F> in section Limit ending at line 5: SLOTS_PER_PROCESSOR value <2147483648> isn't a float number between 0 and 2147483648.0; ignored"}},
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = " + LONG_NAME + ",1"}, {}, {badResource}},
        // Every resource key of a section, in the keys' order.
        {{"NAME = l", "PER_HOST = hA", "RESOURCE = mem,1", "SLOTS_PER_PROCESSOR = 2", "JOBS = 3", "SLOTS = 4"},
         {"limit l -", "c 5 hA=hA", "r 0 4 [] ", "r 1 3 [] ", "r 2 2 [] ", "r 3 1 [mem] "}, {}},
    };
    // Nearly every case names hA, so the same lines about its expansion would have to be repeated
    // throughout. They are left out here and checked with the consumer keys instead.
    checkCases(store, cases, false);
}

// Only an entry with a window gets a time in windEdge. The entry "[2]" has no window and keeps 0.
TEST(LimitsFile, WindowedValueKeepsTheTimeItWasRead)
{
    Store store;
    ConfFile file(section({"PER_HOST = hA", "SLOTS = [1 8-9] [2]"}), "vn.limits");
    // The clock is read on both sides of the call because a second may pass during the read.
    // Comparing with a single reading would fail now and then.
    const time_t before = time(nullptr);
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    const time_t after = time(nullptr);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->nLimit, 1);
    // Checked with ASSERT, since the lines below index both entries.
    ASSERT_EQ(result->limits[0].nRes, 2);
    EXPECT_GE(result->limits[0].res[0].windEdge, before);
    EXPECT_LE(result->limits[0].res[0].windEdge, after);
    EXPECT_EQ(result->limits[0].res[1].windEdge, 0);
}

// Puts the ways a section can fail into one file, with one good limit among them, to show that
// reading goes on after each failure.
TEST(LimitsFile, SectionsThatGiveNoLimit)
{
    Store store;
    // The numbers at the right are the line numbers the messages below refer to, so inserting a
    // line shifts all the expectations after it.
    ConfFile file("Begin Limit\n"                       // 1
                  "End Limit\n"                         // 2
                  "Begin Limit\n"                       // 3
                  "NAME SLOTS\n"                        // 4
                  "l 10\n"                              // 5
                  "End Limit\n"                         // 6
                  "Begin Limit\n"                       // 7
                  "NAME = nocons\n"                     // 8
                  "SLOTS = 10\n"                        // 9
                  "End Limit\n"                         // 10
                  "Begin Limit\n"                       // 11
                  "NAME = nores\n"                      // 12
                  "PROJECTS = p\n"                      // 13
                  "End Limit\n"                         // 14
                  "Begin Queue\n"                       // 15
                  "End Queue\n"                         // 16
                  "Begin\n"                             // 17
                  "End\n"                               // 18
                  "Begin limit\n"                       // 19
                  "NAME = kept\n"                       // 20
                  "PROJECTS = p\n"                      // 21
                  "SLOTS = 1\n"                         // 22
                  "End limit\n"                         // 23
                  "Begin Limit\n"                       // 24
                  "NAME = cut\n",                       // 25
                  "vn.limits");
    LogSink log;
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    ASSERT_NE(result, nullptr);
    // Only the section written "Begin limit" in lower case is kept, so the case of the section
    // name does not matter.
    EXPECT_EQ(describe(result), (Lines{"limit kept -", "c 2 p=p", "r 0 1 [] "}));
    EXPECT_EQ(log.texts(),
              file.lines({
                  "do_ResLimits: File <F> at line 2: Empty limit section",
                  "do_ResLimits: File <F> at line 4: Vertical Limit section not implented yet; use horizontal format; ignoring section",
                  "do_ResLimits: File <F> at line 10: no consumer or resource in limit",
                  "do_ResLimits: File <F> at line 14: no consumer or resource in limit",
                  "vnReadRes: File <F> at line 15: Invalid section name <Queue>; ignoring section",
                  "vnReadRes: File <F> at line 17: Section name expected after Begin; ignoring section",
                  "<F>(18): Section ended without section name, ignored",
                  "readHvalues_conf: <F>(25): Premature EOF in section limit",
                  "do_ResLimits: File <F> at line 25: Incorrect section; ignored",
              }));
    // The warning stands although a later section was accepted, so vnserrno speaks for the whole
    // read and not for the last section.
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);

    // Here the file ends right after Begin, before any key line. That gives a single message,
    // unlike the cut section above, which had already started its keys.
    ConfFile cut("Begin Limit\n", "vn.limits");
    // Without this the messages of the first read would still be in the sink and the comparison
    // below would fail.
    log.clear();
    result = vnReadRes(cut.conf(), store.info());
    ASSERT_NE(result, nullptr);
    // The limit kept by the first read is gone: a read that accepts nothing leaves an empty table,
    // not the earlier one.
    EXPECT_EQ(result->nLimit, 0);
    EXPECT_EQ(log.texts(), cut.lines({"do_ResLimits: File <F> at line 1, premature EOF"}));
}

// Both missing parts are fatal and give null, in contrast to a file with bad sections, which gives
// a table and a warning. The info pointer is null too, so the handle has to be checked before info
// is used.
TEST(LimitsFile, MissingHandleGivesNoResult)
{
    LogSink log;
    EXPECT_EQ(vnReadRes(nullptr, nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
    // The empty braces set all members to zero, so confhandle is null while the structure itself
    // exists.
    lsConf noHandle{};
    EXPECT_EQ(vnReadRes(&noHandle, nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
    EXPECT_EQ(log.texts(), (Lines{"vnReadRes: conf is Null", "vnReadRes: confhandle is Null"}));
}

// The limit names a project because that needs no lookup in the store, which leaves the resource
// as the only thing that can be refused. "mem" would be accepted with the store's info.
TEST(LimitsFile, WithoutDictionaryNoResourceIsKnown)
{
    Store store;
    ConfFile file(section({"PROJECTS = p", "RESOURCE = mem,1"}), "vn.limits");
    LogSink log;
    resLimitConf *result = vnReadRes(file.conf(), nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->nLimit, 0);
    EXPECT_EQ(log.texts(),
              file.lines({"parseTimeWindowRes: File <F> in section Limit ending at line 4: RESOURCE value isn't valid; ignored"}));
}

// The last section names an unknown queue and is refused, so the file yields three limits together
// with a warning. The parentheses around the projects are not part of the names that are stored.
const char FULL_FILE[] = R"(# The cluster's limits.
Begin Limit
NAME = day_slots
QUEUES = q1 q2
PER_USER = ug1
SLOTS = [10 8:00-18:00] [20]
JOBS = 100
End Limit

Begin Limit
NAME = per_host_cpu
PER_HOST = all ~hC
SLOTS_PER_PROCESSOR = 1.5
RESOURCE = [mem,1024 1:0:0-5:23:59] [mem 2048]
End Limit

Begin Limit
NAME = projects
PER_PROJECT = (alpha beta)
HOSTS = g1
JOBS = 5
End Limit

Begin Limit
NAME = refused
QUEUES = nosuch
SLOTS = 1
End Limit
)";

// Within a limit the lines follow the order of the keys in the reader and not that of the file, so
// PER_PROJECT (3) stands before HOSTS (4). The window 1:0:0-5:23:59 runs from Monday to Friday,
// and Monday is covered from 0 to the day's open end, shown as (0,25).
const Lines FULL_LIMITS = {
    "limit day_slots -",
    "c 0 q1 q2=q1 q2",
    "c 7  u1 u2=u1 u2",
    "r 0 10 [] 8:00-18:00 (8,18)",
    "r 0 20 [] ",
    "r 1 100 [] ",
    "limit per_host_cpu -",
    "c 5 all ~hC=hA hB",
    "r 2 1.5 [] ",
    "r 3 1024 [mem] 1:0:0-5:23:59 (0,25)",
    "r 3 2048 [mem] ",
    "limit projects -",
    "c 3 alpha beta=alpha beta",
    "c 4 g1=hA hB",
    "r 1 5 [] ",
};

// Guards against limits piling up: a second read of the same file must replace the first result
// and not add to it.
TEST(LimitsFile, FullFileReadTwiceGivesTheSameLimits)
{
    Store store;
    ConfFile file(FULL_FILE, "vn.limits");
    resLimitConf *first = vnReadRes(file.conf(), store.info());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(describe(first), FULL_LIMITS);
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);  // the refused limit
    resLimitConf *second = vnReadRes(file.conf(), store.info());
    // The same record, refilled: a caller's pointer shows the latest read.
    EXPECT_EQ(second, first);
    EXPECT_EQ(describe(second), FULL_LIMITS);
    // The counter has to be reset along with the table; adding up over both reads would give 6.
    EXPECT_EQ(conf::numofreslimits, 3);
}

TEST(LimitsFile, TableKeepsAtMost256Limits)
{
    Store store;
    std::string text;
    // The bound is inclusive on purpose: it writes l0 to l256, which is 257 sections and one more
    // than the table takes.
    for (int i = 0; i <= MAX_RES_LIMITS; ++i)
        text += section({"NAME = l" + std::to_string(i), "PROJECTS = p", "SLOTS = 1"});
    ConfFile file(text, "vn.limits");
    LogSink log;
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->nLimit, MAX_RES_LIMITS);
    // The first limits are kept and the surplus one is dropped, so the last slot, index 255, holds
    // l255.
    EXPECT_STREQ(result->limits[MAX_RES_LIMITS - 1].name, "l255");
    EXPECT_EQ(log.texts(),
              file.lines({"do_ResLimits: File <F> at line 1285: The number of limits reaches the limit <256>; ignoring the limit"}));
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

TEST(LimitsFile, ReleasedLimitsLeaveNothingBehind)
{
    Store store;
    ConfFile file(FULL_FILE, "vn.limits");
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    ASSERT_NE(result, nullptr);
    // This releases the contents but not the record, which stays readable for the two checks below
    // and can be filled again by a later read.
    freeRConf(result);
    EXPECT_EQ(result->nLimit, 0);
    EXPECT_EQ(result->limits, nullptr);
    // A limit of its own, released whole (the leak checker judges).
    LimitPtr one = conf::newLimit("test", "l", "admin", 2);
    ASSERT_TRUE(one);
    // Projects are copied without looking anything up, so the lookup arguments can be null.
    EXPECT_EQ(conf::fillConsumer(&one->consumers[0], LIMIT_CONSUMER_PROJECTS, "p", nullptr, nullptr, nullptr), Fill::Done);
    // The parser allocates the array through the first argument and counts into nRes, so both have
    // to belong to the same limit for freeLimitInfo to release the entries.
    ASSERT_EQ(parseTimeWindowRes(&one->res, "[1 8-9] [2]", "f", 1, LIMIT_RESOURCE_SLOTS, &one->nRes, nullptr), 1);
    EXPECT_EQ(one->nRes, 2);
    // release() gives up the pointer's ownership first; otherwise the limit would be freed a
    // second time at the end of the scope.
    freeLimitInfo(one.release());
    // Both release functions have to accept null and do nothing.
    freeLimitInfo(nullptr);
    freeRConf(nullptr);
}

// A call to parseTimeWindowRes appends to the array it is given, and it adds either all entries of
// a value or none of them.
TEST(LimitsFile, FailedValueLeavesEarlierEntries)
{
    LogSink log;
    limitRes *res = nullptr;
    int nres = 0;
    ASSERT_EQ(parseTimeWindowRes(&res, "[1] [2 8-9]", "f", 1, LIMIT_RESOURCE_JOBS, &nres, nullptr), 1);
    // "[3 8-9]" alone would be fine, but "[x]" after it fails the value. The good entry must be
    // dropped as well, so the count stays 2 and the entries of the JOBS call keep their contents.
    EXPECT_EQ(parseTimeWindowRes(&res, "[3 8-9] [x]", "f", 1, LIMIT_RESOURCE_SLOTS, &nres, nullptr), 0);
    ASSERT_EQ(nres, 2);
    EXPECT_EQ(res[0].value, 1.0f);
    EXPECT_STREQ(res[1].windows, "8-9");
    limitRes *none = nullptr;
    int zero = 0;
    // The same failure on an empty start must leave the pointer null, so that the caller has
    // nothing to release.
    EXPECT_EQ(parseTimeWindowRes(&none, "[3 8-9] [x]", "f", 1, LIMIT_RESOURCE_SLOTS, &zero, nullptr), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(zero, 0);
    // The entries are wrapped in a hand-made table only to have freeRConf release them.
    resLimit holder{};
    holder.name = strdup("");
    holder.res = res;
    holder.nRes = nres;
    resLimitConf conf{1, static_cast<resLimit *>(std::calloc(1, sizeof(resLimit)))};
    // The assignment copies the pointers, not what they lead to. From here on the name and the
    // entries belong to conf, and holder must not be released as well.
    conf.limits[0] = holder;
    freeRConf(&conf);
}

TEST(LimitsFile, LongValuesHaveNoLengthLimit)
{
    Store store;
    std::string slots;
    // Builds 400 entries from "[1 8-9] " to "[400 8-9] ", which is 9 * 8 + 90 * 9 + 301 * 10 =
    // 3892 characters on one line.
    for (int i = 1; i <= 400; ++i)
        slots += "[" + std::to_string(i) + " 8-9] ";
    // Makes sure the value really is long; with a shorter one the test would pass without showing
    // anything.
    ASSERT_GT(slots.size(), 2000u);
    ConfFile file(section({"PROJECTS = p", "SLOTS = " + slots}), "vn.limits");
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->nLimit, 1);
    ASSERT_EQ(result->limits[0].nRes, 400);
    // The entries keep the order in which they are written, so index 399 holds the value 400.
    EXPECT_EQ(result->limits[0].res[399].value, 400.0f);
    EXPECT_STREQ(result->limits[0].res[399].windows, "8-9");
}

// Reading a queue file replaces the queues the store was filled with. Afterwards "all" means short
// and long, so "all ~short" leaves long, and q1 is no longer found.
TEST(LimitsFile, QueueListsUseTheQueuesRead)
{
    Store store;
    ConfFile queuesFile("Begin Queue\nQUEUE_NAME = short\nPRIORITY = 40\nEnd Queue\n"
                        "Begin Queue\nQUEUE_NAME = long\nPRIORITY = 20\nEnd Queue\n",
                        "vn.queues");
    // This has to run before the limits are read, as queue names are checked against the queues
    // known at that moment.
    ASSERT_NE(vnReadQueue(queuesFile.conf(), store.info(), 0, nullptr), nullptr);
    ConfFile file(section({"PER_QUEUE = all ~short", "SLOTS = 1"}) + section({"QUEUES = q1", "SLOTS = 1"}),
                  "vn.limits");
    LogSink log;
    resLimitConf *result = vnReadRes(file.conf(), store.info());
    EXPECT_EQ(describe(result), (Lines{"limit  -", "c 1 all ~short=long", "r 0 1 [] "}));
    EXPECT_EQ(withoutDebug(log),
              file.lines({"parseQueues: queue <q1> not found",
                          "    do_ResLimits: File <F> in section Limit ending at line 8: No valid queues specified in QUEUES; ignoring the limit"}));
}

// ---- The YAML limits ----------------------------------------------------------

struct YamlCase {
    const char *name;
    std::string entry;  // one limit of the list, its keys indented by four
    // Empty when the entry is refused; processLimitConf must then return null.
    Lines limit;
    Lines log;
};

// Appends the limits as the last block of a minimal configuration and loads it. vn_conf is given
// only the directory, so the file has to be called vn.yaml. The result may be null, which the
// callers check.
vornConf *loadYaml(TempDir &dir, const std::string &limitsText)
{
    writeFile(dir.file("vn.yaml"), std::string(MINIMAL_VN_YAML) + "limits:\n" + limitsText);
    int flag = 0;
    return vn_conf(dir.path().c_str(), 0, &flag);
}

// The YAML form differs from the limits file in three ways: a plain key and its per_ form may
// stand together and give two consumers, apps exist as types 8 and 9, and the def keeps the text
// as written, so ug1 stays "ug1=u1 u2".
TEST(YamlLimits, FieldsBecomeConsumersAndResources)
{
    Store store;
    // Any refused entry ends with this message, whatever the cause. A more exact message, if there
    // is one, comes before it.
    const std::string bad = "processLimitConf: Bad limit definition <l>. Missing fields. Ignored";
    const YamlCase cases[] = {
        {"users and slots", "  - name: l\n    users: ug1\n    slots: '5'\n", {"limit l -", "c 6 ug1=u1 u2", "r 0 5 [] "}, {}},
        {"a consumer with its per_ form", "  - name: l\n    queues: q1\n    per_queue: q2\n    jobs: '1'\n",
         {"limit l -", "c 0 q1=q1", "c 1 q2=q2", "r 1 1 [] "}, {}},
        {"every consumer in the table's order",
         "  - name: l\n    admin: boss\n    per_user: u2\n    users: u1\n    per_host: hB\n    hosts: hA\n"
         "    per_app: a2\n    apps: a1\n    per_project: p2\n    projects: p1\n    per_queue: q2\n    queues: q1\n"
         "    resources: mem,3\n    jobs: '2'\n    slots: '1'\n",
         {"limit l boss", "c 0 q1=q1", "c 1 q2=q2", "c 2 p1=p1", "c 3 p2=p2", "c 8 a1=a1", "c 9 a2=a2", "c 4 hA=hA",
          "c 5 hB=hB", "c 6 u1=u1", "c 7 u2=u2", "r 0 1 [] ", "r 1 2 [] ", "r 3 3 [mem] "},
         {}},
        {"windows", "  - name: l\n    projects: p\n    slots: '[1 8-9] [2]'\n",
         {"limit l -", "c 2 p=p", "r 0 1 [] 8-9 (8,9)", "r 0 2 [] "}, {}},
        {"an empty admin", "  - name: l\n    admin: ''\n    projects: p\n    slots: '1'\n",
         {"limit l -", "c 2 p=p", "r 0 1 [] "}, {}},
        {"no resource", "  - name: l\n    projects: p\n", {}, {bad}},
        {"no consumer", "  - name: l\n    slots: '1'\n", {}, {bad}},
        {"an unknown queue", "  - name: l\n    queues: q9\n    slots: '1'\n", {},
         {"parseQueues: queue <q9> not found", bad}},
        {"a bad value", "  - name: l\n    projects: p\n    jobs: '-3'\n", {},
         {"parseTimeWindowRes: File processLimitConf in section Limit ending at line 1: SLOTS or JOBS value <-3> isn't a non-negative integer between -1 and 2147483647; ignored",
          bad}},
    };
    for (const YamlCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Catches what the loading logs, to be printed if it fails. The second sink below starts
        // after the load, so that only the conversion is compared with the case.
        LogSink loadLog;
        vornConf *conf = loadYaml(dir, c.entry);
        ASSERT_NE(conf, nullptr) << ::testing::PrintToString(loadLog.texts());
        ASSERT_EQ(conf->limits_count, 1);
        LogSink log;
        resLimitConf *result = processLimitConf(conf, store.info());
        EXPECT_EQ(describe(result), c.limit);
        // Unlike vnReadRes, which returns an empty table, the conversion returns null when it
        // accepts nothing. describe gives the same empty text for both, so the pointer is checked
        // on its own.
        EXPECT_EQ(result == nullptr, c.limit.empty());
        EXPECT_EQ(log.texts(), c.log);
    }
}

// A conversion that accepts nothing returns null but leaves the shared record alone, so a pointer
// from an earlier call still shows the earlier limits.
TEST(YamlLimits, NothingAcceptedKeepsThePreviousResult)
{
    Store store;
    TempDir dir;
    vornConf *conf = loadYaml(dir, "  - name: a\n    projects: p\n    slots: '1'\n"
                                   "  - name: b\n    hosts: g1\n    jobs: '2'\n");
    ASSERT_NE(conf, nullptr);
    const Lines expected = {"limit a -", "c 2 p=p", "r 0 1 [] ", "limit b -", "c 4 g1=hA hB", "r 1 2 [] "};
    resLimitConf *first = processLimitConf(conf, store.info());
    EXPECT_EQ(describe(first), expected);
    // Converted again: the same limits, not twice as many.
    resLimitConf *second = processLimitConf(conf, store.info());
    EXPECT_EQ(second, first);
    EXPECT_EQ(describe(second), expected);

    TempDir other;
    // This entry has a consumer but no resource, so its only limit is refused.
    vornConf *refused = loadYaml(other, "  - name: c\n    projects: p\n");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(processLimitConf(refused, store.info()), nullptr);
    EXPECT_EQ(describe(first), expected);
    // A null configuration is treated in the same way: null comes back and the record stays as it
    // was.
    EXPECT_EQ(processLimitConf(nullptr, store.info()), nullptr);
    EXPECT_EQ(describe(first), expected);
}

TEST(YamlLimits, TableKeepsAtMost256Limits)
{
    Store store;
    std::string text;
    // One entry more than the table holds, l0 to l256, as in the test for the limits file.
    for (int i = 0; i <= MAX_RES_LIMITS; ++i)
        text += "  - name: l" + std::to_string(i) + "\n    projects: p\n    slots: '1'\n";
    TempDir dir;
    vornConf *conf = loadYaml(dir, text);
    ASSERT_NE(conf, nullptr);
    LogSink log;
    resLimitConf *result = processLimitConf(conf, store.info());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->nLimit, MAX_RES_LIMITS);
    // The entries have no file position here, so the message carries the function's name as the
    // file and 1 as the line.
    EXPECT_EQ(log.texts(),
              (Lines{"processLimitConf: File processLimitConf at line 1: The number of limits reaches the limit <256>; ignoring the limit"}));
}

// Both readers fill the same record, so the later call wins: fromFile shows the YAML limit once
// processLimitConf has run. Callers that need both results have to copy the first before asking
// for the second.
TEST(Limits, FileAndYamlShareOneResult)
{
    Store store;
    ConfFile file(FULL_FILE, "vn.limits");
    resLimitConf *fromFile = vnReadRes(file.conf(), store.info());
    ASSERT_NE(fromFile, nullptr);
    TempDir dir;
    vornConf *conf = loadYaml(dir, "  - name: y\n    projects: p\n    slots: '1'\n");
    ASSERT_NE(conf, nullptr);
    resLimitConf *fromYaml = processLimitConf(conf, store.info());
    EXPECT_EQ(fromYaml, fromFile);
    EXPECT_EQ(describe(fromYaml), (Lines{"limit y -", "c 2 p=p", "r 0 1 [] "}));
    // Reading the file again must remove the YAML limit, so the whole description is compared and
    // not just the count.
    resLimitConf *again = vnReadRes(file.conf(), store.info());
    EXPECT_EQ(describe(again), FULL_LIMITS);
}

}  // namespace
}  // namespace vorn::test
