// The store's number parsers, spool-directory checks, merged operating-system
// groups, host base-name ranges, group setters and the lifetime of results.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Both bounds are exclusive, and expected is INFINIT_INT wherever the text is refused. A refused
// number therefore looks to the caller the same as an unlimited one.
struct AtoiCase {
    const char *text;
    int up;
    int bot;
    int expected;
};

TEST(NumberParsers, IntegersAreBoundedOnBothSidesAndSuffixesCountKilobytes)
{
    // A unit letter in either case scales the number to kilobytes, 1024 per step: 2k stays 2, 2M
    // is 2 * 1024 = 2048, 1T is 1024 * 1024 * 1024 = 1073741824. 2T would be 2147483648, one above
    // the largest int, so it has to come back as a refusal and not as a wrapped negative number. A
    // letter without digits, an unknown letter and a fraction are refused too.
    const AtoiCase cases[] = {
        {"10", INFINIT_INT, 0, 10},
        {"0", INFINIT_INT, 0, INFINIT_INT},  // the lower bound is excluded
        {"0", INFINIT_INT, -1, 0},
        {"2147483646", INFINIT_INT, 0, 2147483646},
        {"2147483647", INFINIT_INT, 0, INFINIT_INT},  // so is the upper one
        {"-5", INFINIT_INT, -10, -5},
        {"2k", INFINIT_INT, 0, 2},
        {"2K", INFINIT_INT, 0, 2},
        {"2M", INFINIT_INT, 0, 2048},
        {"2g", INFINIT_INT, 0, 2097152},
        {"1T", INFINIT_INT, 0, 1073741824},
        {"2T", INFINIT_INT, 0, INFINIT_INT},  // 2147483648
        {"2000000000M", INFINIT_INT, 0, INFINIT_INT},
        {"12x", INFINIT_INT, 0, INFINIT_INT},
        {"M", INFINIT_INT, 0, INFINIT_INT},
        {"1.5", INFINIT_INT, 0, INFINIT_INT},
        {"", INFINIT_INT, 0, INFINIT_INT},
        {"35791393", 35791394, -1, 35791393},
        {"35791394", 35791394, -1, INFINIT_INT},
    };
    for (const AtoiCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(my_atoi(text.c_str(), c.up, c.bot), c.expected);
        // The parser has to leave the caller's text as it was, so a unit letter must not be cut
        // off in place.
        EXPECT_EQ(text, c.text);
    }
}

TEST(NumberParsers, FloatsAreBoundedAndEveryErrorIsTheUnlimitedFloat)
{
    // A lower bound just below zero lets 0 through while -1 is still refused.
    EXPECT_EQ(my_atof("0", INFINIT_FLOAT, -0.001f), 0.0f);
    EXPECT_EQ(my_atof("2.5", INFINIT_FLOAT, -0.001f), 2.5f);
    EXPECT_EQ(my_atof("-1", INFINIT_FLOAT, -0.001f), INFINIT_FLOAT);
    EXPECT_EQ(my_atof("abc", INFINIT_FLOAT, -0.001f), INFINIT_FLOAT);
    EXPECT_EQ(my_atof("", INFINIT_FLOAT, -0.001f), INFINIT_FLOAT);
    // The text must be a number to its end: 3/5 is refused as a whole and not read as 3.
    EXPECT_EQ(my_atof("3/5", INFINIT_FLOAT, -INFINIT_FLOAT), INFINIT_FLOAT);
    // This number is INFINIT_FLOAT itself, so the result is the same whether the parser takes it
    // or refuses it.
    EXPECT_EQ(my_atof("2147483648", INFINIT_FLOAT, -INFINIT_FLOAT), INFINIT_FLOAT);
    EXPECT_EQ(my_atof("-7.25", INFINIT_FLOAT, -INFINIT_FLOAT), -7.25f);
}

// Here valid is the return value, 0 for an accepted directory and -1 for a refused one. The check
// may edit its argument, which is why the text is compared afterwards as well.
struct SpoolCase {
    const char *text;
    int valid;
    const char *after;  // the text after the check
};

TEST(SpoolDirectory, UnixAndWindowsFormsAreChecked)
{
    // A bar separates a UNIX path on the left from a Windows path on the right, and a second bar
    // is refused. Blanks in front of the whole text are removed from the buffer, but the blank
    // after the bar in the d: case stays where it is.
    const SpoolCase cases[] = {
        {"/var/spool", 0, "/var/spool"},
        {"var/spool", -1, "var/spool"},
        {"  /var/spool", 0, "/var/spool"},
        {"C:\\spool", 0, "C:\\spool"},
        {"\\\\server\\spool", 0, "\\\\server\\spool"},
        {"/var/spool|\\\\server\\spool", 0, "/var/spool|\\\\server\\spool"},
        {"/var/spool| d:\\spool", 0, "/var/spool| d:\\spool"},
        {"/a|/b|/c", -1, "/a|/b|/c"},
        {"a|", 0, "a|"},
        {"ab|\\\\s", -1, "ab|\\\\s"},
        {"/a|xy", -1, "/a|xy"},
        {"", 0, ""},
    };
    for (const SpoolCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The check takes a writable buffer, and a string literal must not be written to, so each
        // case works on a copy.
        std::string text = c.text;
        EXPECT_EQ(checkSpoolDir(text.data()), c.valid);
        EXPECT_STREQ(text.c_str(), c.after);
    }
    // This pins the length limit: 4096 characters are refused and 4095 accepted. The leading slash
    // makes the text an absolute path, so its length alone decides.
    std::string huge(4096, 'a');
    huge[0] = '/';
    EXPECT_EQ(checkSpoolDir(huge.data()), -1);
    huge.pop_back();
    EXPECT_EQ(checkSpoolDir(huge.data()), 0);
}

TEST(SpoolDirectory, TheExecutionClassTracesEachWindowsCharacter)
{
    LogSink log(LC_EXEC);
    // Unescaped, this is a three-character UNIX part with its bar and a five-character Windows
    // part, the 8 characters that the first trace line counts.
    std::string text = "/u|\\\\s\\x";
    EXPECT_EQ(checkSpoolDir(text.data()), 0);
    // The trace shows a backslash as #. The leading pair shares the line for index 0, so there is
    // no line for index 1 and the next one is index 2, the s.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "checkSpoolDir: the JOB_SPOOL_DIR is /u|\\\\s\\x, and 8 \n",
                               "checkSpoolDir: the UNIX's JOB_SPOOL_DIR is /u \n",
                               "checkSpoolDir: the NT's JOB_SPOOL_DIR is \\\\s\\x \n",
                               "checkSpoolDir: NT's JOB_SPOOL_DIR[0] is ## \n",
                               "checkSpoolDir: NT's JOB_SPOOL_DIR[2] is s\n",
                               "checkSpoolDir: NT's JOB_SPOOL_DIR[3] is # \n",
                               "checkSpoolDir: NT's JOB_SPOOL_DIR[4] is x\n",
                           }));
}

TEST(SpoolDirectory, AttachmentDirectoryMustExistAndLosesOneTrailingSlash)
{
    TempDir dir;
    // The slash is cut inside the buffer, while the std::string keeps its old size. The result is
    // therefore compared as C text, since a comparison of the two strings would fail. Note that
    // this check returns 1 for a usable directory and 0 otherwise, unlike checkSpoolDir, where 0
    // means accepted.
    std::string withSlash = dir.path() + "/";
    EXPECT_EQ(checkJobAttaDir(withSlash.data()), 1);
    EXPECT_STREQ(withSlash.c_str(), dir.path().c_str());
    std::string missing = dir.path() + "/none";
    EXPECT_EQ(checkJobAttaDir(missing.data()), 0);
    writeFile(dir.file("plain"), "x");
    // The path exists but is a regular file, so a test for existence alone would not be enough.
    std::string plainFile = dir.file("plain");
    EXPECT_EQ(checkJobAttaDir(plainFile.data()), 0);
    std::string relative = "spool";
    EXPECT_EQ(checkJobAttaDir(relative.data()), 0);
}

TEST(UnixGroups, EntriesOfOneNameAreMergedInDatabaseOrder)
{
    // The test depends on a group database with several entries named dup and an entry named
    // emptyos. Nothing in the test creates them.
    const struct group *g = mygetgrnam("dup");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->gr_name, "dup");
    EXPECT_EQ(g->gr_gid, 2001u);
    std::vector<std::string> members;
    for (char **m = g->gr_mem; *m != nullptr; ++m)
        members.emplace_back(*m);
    // Merging appends the member lists without removing repeats, so b, listed twice, appears
    // twice.
    EXPECT_EQ(members, (std::vector<std::string>{"a", "b", "b", "c"}));

    // The copy has to be taken before the next look-up, because that look-up may overwrite what g
    // points to. After it only the copy is read.
    struct group *copy = copyUnixGrp(g);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(mygetgrnam("nosuchgroup"), nullptr);
    // The copy outlives the library's result.
    EXPECT_STREQ(copy->gr_mem[3], "c");
    EXPECT_EQ(copy->gr_mem[4], nullptr);
    // The copy belongs to the caller and is released here, whereas the results of mygetgrnam are
    // not freed.
    freeUnixGrp(copy);

    const struct group *empty = mygetgrnam("emptyos");
    ASSERT_NE(empty, nullptr);
    // A group without members still has a member array, holding just the terminating null, so
    // callers can walk it without checking gr_mem first.
    EXPECT_EQ(empty->gr_mem[0], nullptr);
}

struct BaseNameCase {
    std::string text;
    std::vector<std::string> names;  // empty: refused
};

TEST(HostBaseNames, RangesExpandAndBadRangesAreRefused)
{
    // The bounds are read as numbers, so 01 and 02 lose their zeros. A descending range gives no
    // names but does not stop the words after it. Expanded names may have at most 63 characters:
    // 62 letters with 9 make 63, but with 10 they make 64, and the whole text is refused.
    const BaseNameCase cases[] = {
        {"node[1-3] gpu05", {"node1", "node2", "node3", "gpu05"}},
        {"node[01-02]", {"node1", "node2"}},
        {"n[3-1] x", {"x"}},
        {"node[a-b]", {}},
        {"node[1-]", {}},
        {std::string(64, 'p') + "[1-2]", {}},
        {std::string(62, 'p') + "[9-10]", {}},
        {"plain-name other", {"plain-name", "other"}},
    };
    for (const BaseNameCase &c : cases) {
        SCOPED_TRACE(c.text);
        LogSink log;
        slist *list = host_base_name(c.text.c_str());
        // A refusal gives no partial list: the result is null and exactly one message quotes the
        // full text.
        if (c.names.empty()) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(log.texts(), (std::vector<std::string>{std::string("host_base_name: unrecognized format ") +
                                                              c.text + " of host base name"}));
            continue;
        }
        ASSERT_NE(list, nullptr);
        std::vector<std::string> names;
        slist_tr walk;
        slist_start_walk(list, &walk);
        for (void *n = slist_walk(&walk); n != nullptr; n = slist_walk(&walk))
            names.emplace_back(static_cast<const char *>(n));
        // The list owns its names, which are released with free, so they were copied into strings
        // before this point.
        slist_destroy_free(list, std::free);
        EXPECT_EQ(names, c.names);
        EXPECT_TRUE(log.texts().empty());
    }
}

TEST(GroupSetters, SlotsAreCopiedAndMaximumsAboveZeroKept)
{
    // The record starts zeroed, so group_slots is null when the first setter runs.
    groupInfoEnt g{};
    EXPECT_EQ(set_group_slots(&g, "4"), 0);
    // A second call replaces the string of the first. The test frees just the last one at its end,
    // so the setter has to release the earlier copy.
    EXPECT_EQ(set_group_slots(&g, "8"), 0);
    EXPECT_STREQ(g.group_slots, "8");
    EXPECT_EQ(set_group_slots(nullptr, "8"), -1);
    EXPECT_EQ(set_group_slots(&g, nullptr), -1);

    LogSink log;
    EXPECT_EQ(set_group_max_slots(&g, "12"), 0);
    EXPECT_EQ(g.max_slots, 12);
    // An empty text means no maximum and is accepted without a message. Zero gives the same value
    // below, but with a message.
    EXPECT_EQ(set_group_max_slots(&g, ""), 0);
    EXPECT_EQ(g.max_slots, INFINIT_INT);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(set_group_max_slots(&g, "0"), 0);
    EXPECT_EQ(g.max_slots, INFINIT_INT);
    // Too many digits for an int end in the same fallback as zero, and the setter still returns 0:
    // a bad maximum is reported but does not fail the call.
    EXPECT_EQ(set_group_max_slots(&g, "99999999999"), 0);
    EXPECT_EQ(g.max_slots, INFINIT_INT);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "set_group_max_slots: invalid max_group_slot 0 assuming INT32_MAX",
                               "set_group_max_slots: invalid max_group_slot 99999999999 assuming INT32_MAX"}));
    std::free(g.group_slots);
}

// An array of names that freeSA leaves alone stays whole for the caller to
// free; one it takes goes with its names (the sanitizer build sees a double
// free or a leak).
TEST(Store, FreeSATakesAnArrayOnlyWithAPositiveCount)
{
    for (int count : {2, 0, -1}) {
        SCOPED_TRACE(count);
        // There are three slots for two names, so the zeroed last slot ends the array with a null.
        auto *names = static_cast<char **>(std::calloc(3, sizeof(char *)));
        ASSERT_NE(names, nullptr);
        names[0] = strdup("u1");
        names[1] = strdup("u2");
        freeSA(names, count);
        // With a count of 2 freeSA has released the names and the array, so touching them again
        // would be a use after free.
        if (count > 0)
            continue;
        EXPECT_STREQ(names[0], "u1");
        EXPECT_STREQ(names[1], "u2");
        std::free(names[0]);
        std::free(names[1]);
        std::free(names);
    }
    // A null array is accepted even with a positive count.
    freeSA(nullptr, 2);
}

TEST(Store, DefaultUserAndHostsComeFromTheClusterCopy)
{
    // Three different models give the CPU factors 10, 20 and 30 by position. The false makes hC a
    // client, which is a host of the cluster but not a server.
    Cluster cluster({{"hA", "LINUX", "m1"}, {"hB", "LINUX", "m2"}, {"hC", "LINUX", "m9", false}});
    resolve({"hA", "hB", "hC"});
    ASSERT_EQ(setDefaultUser(), 0);
    // The limit of 2147483648 is printed with %g, which keeps six digits and gives 2.14748e+09.
    EXPECT_EQ(usersOf(conf::uConf), (std::vector<std::string>{"default 2147483647 2.14748e+09"}));
    EXPECT_EQ(conf::uConf->users[0].maxPEND, INFINIT_INT);

    // This has to come before setDefaultHost, which receives only the dictionary. The dictionary
    // has types, models and factors but no hosts, so the hosts are taken from the store's copy of
    // the cluster.
    updateClusterConf(cluster.conf());
    ASSERT_EQ(setDefaultHost(cluster.info()), 0);
    ASSERT_EQ(conf::hConf->numHosts, 3);
    EXPECT_STREQ(conf::hConf->hosts[0].host, "hA");
    EXPECT_EQ(conf::hConf->hosts[0].cpuFactor, 10.0f);
    EXPECT_EQ(conf::hConf->hosts[1].cpuFactor, 20.0f);
    EXPECT_EQ(conf::hConf->hosts[2].cpuFactor, 30.0f);
    // The host's own name copy, not the cluster's storage.
    EXPECT_NE(conf::hConf->hosts[0].host, cluster.conf()->hosts[0].hostName);
    // The look-up ignores case and accepts the domain form. hC below is known but no server, and
    // hD is not known at all; both give 0.
    EXPECT_EQ(isServerHost("HA.example"), 1);
    EXPECT_EQ(isServerHost("hC"), 0);
    EXPECT_EQ(isServerHost("hD"), 0);

    // A second default leaves nothing of the first allocated (sanitizer build).
    ASSERT_EQ(setDefaultHost(cluster.info()), 0);
    ASSERT_EQ(setDefaultUser(), 0);
    EXPECT_EQ(conf::hConf->numHosts, 3);
    // The shells still alias the result's members, so look-ups find them.
    EXPECT_EQ(getHostData("hB"), conf::hosts[1]);
    EXPECT_EQ(conf::hosts[1]->host, conf::hConf->hosts[1].host);
    // The work tables go first and the results after them. A shell and its result record share
    // strings such as the host name, so these must be released only once between the two calls.
    freeWorkHost(1);
    freeHConf(conf::hConf, 1);
    freeWorkUser(1);
    freeUConf(conf::uConf, 1);
}

}  // namespace
}  // namespace vorn::test
