// The host cache: the host file, the positive and negative caches, the
// ip-a-b-c-d names, the cluster-information fallback and its recursion guard.
// Each scenario runs in a fresh process, since the cache lives for the whole
// process; the system resolver is a counting stand-in, so no real DNS is
// asked.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/callnote.h"
#include "core/hostcache.h"
#include "core/hostlist.h"
#include "core/sockio.h"
#include "core/lshooks.h"
#include "core/params.h"
#include "core/timeout.h"
#include "core/support/fakeresolver.h"
#include "core/support/logcapture.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::dotted;
using vorn::test::FakeResolver;
using vorn::test::firstAddress;
using vorn::test::LogCapture;
using vorn::test::TempDir;
using vorn::test::writeFile;

// A configuration directory holding the given host file, chosen through the
// environment.
class ConfDir {
public:
    explicit ConfDir(const std::string &hosts)
    {
        writeFile(dir_.file("hosts"), hosts);
        setenv("VN_ENVDIR", dir_.path().c_str(), 1);
        unsetenv("VN_CONFDIR");
        unsetenv("HOSTS_FILE");
    }

private:
    TempDir dir_;
};

const char *const kHostFile =
    "# cluster hosts\n"
    "127.0.0.1 loopname\n"
    "::1 sixname\n"
    "127.0.0.9 localhost.localdomain\n"
    "127.0.0.2 alpha.example.com alpha-alias a2\n"
    "  \t# indented comment\n"
    "\n"
    "127.0.0.3\tbeta\r\n"
    "127.0.0.4 alpha\n"
    "127.0.0.2 gamma\n"
    "notanaddress delta\n"
    "127.0.0.300 epsilon\n"
    "127.0.0.5\n"
    "127.0.0.6 zeta # not a comment\n";

hostent *byAddr(const std::string &dottedText)
{
    const in_addr_t a = dotted(dottedText);
    return Gethostbyaddr_(&a, sizeof a, AF_INET);
}

std::string nameOf(const hostent *h)
{
    return h != nullptr && h->h_name != nullptr ? h->h_name : "(null)";
}

std::vector<std::string> aliasesOf(const hostent *h)
{
    std::vector<std::string> out;
    for (char **a = h->h_aliases; a != nullptr && *a != nullptr; ++a)
        out.emplace_back(*a);
    return out;
}

TEST(HostCache, HostFileLinesAnswerWithoutResolver)
{
    ConfDir conf(kHostFile);
    FakeResolver resolver;
    struct Case {
        const char *name;
        const char *address;  // null: the host file does not give it
    };
    const Case cases[] = {
        {"alpha", "127.0.0.2"},    // first of two lines with the same name
        {"alpha.other", "127.0.0.2"},
        {"beta", "127.0.0.3"},     // tab and CR LF separate fields too
        {"gamma", "127.0.0.2"},    // its address was taken, its name was not
        {"zeta", "127.0.0.6"},     // a later "#" is a plain word
        {"loopname", nullptr},     // 127.0.0.1 lines are skipped
        {"sixname", nullptr},      // ::1 lines are skipped
        {"localhost", nullptr},
        {"delta", nullptr},        // unreadable address: skipped, not broadcast
        {"epsilon", nullptr},
    };
    for (const Case &c : cases) {
        const int before = resolver.nameQueries();
        const hostent *h = Gethostbyname_(c.name);
        if (c.address == nullptr) {
            EXPECT_EQ(h, nullptr) << c.name;
            EXPECT_EQ(resolver.nameQueries(), before + 1) << c.name;
        } else {
            ASSERT_NE(h, nullptr) << c.name;
            EXPECT_EQ(firstAddress(h), c.address) << c.name;
            EXPECT_EQ(resolver.nameQueries(), before) << c.name;
        }
    }
    EXPECT_EQ(aliasesOf(Gethostbyname_("alpha")), (std::vector<std::string>{"alpha-alias", "a2"}));
    EXPECT_EQ(nameOf(byAddr("127.0.0.2")), "alpha");  // the first line claims the address
    EXPECT_EQ(nameOf(byAddr("255.255.255.255")), "ip-255-255-255-255");
    EXPECT_EQ(resolver.addrQueries(), 1);
}

TEST(HostCache, OverlongHostFileLineIsCutNotSplit)
{
    // The text after 8191 characters must not come back as a line of its own.
    std::string longLine = "127.0.0.7 longhost ";
    longLine.append(8191 - longLine.size(), 'x');
    longLine += " 127.0.0.8 phantom";
    std::string manyAliases = "127.0.0.10 aliased";
    for (int i = 0; i < 70; ++i)
        manyAliases += " al" + std::to_string(i);
    ConfDir conf(longLine + "\n" + manyAliases + "\n127.0.0.11 after\n");
    FakeResolver resolver;

    EXPECT_EQ(firstAddress(Gethostbyname_("longhost")), "127.0.0.7");
    EXPECT_EQ(Gethostbyname_("phantom"), nullptr);
    EXPECT_EQ(firstAddress(Gethostbyname_("after")), "127.0.0.11");
    const std::vector<std::string> aliases = aliasesOf(Gethostbyname_("aliased"));
    ASSERT_EQ(aliases.size(), 63u);
    EXPECT_EQ(aliases.back(), "al62");
}

// A hosts file that is a link to a device that never ends is not read: every
// name goes to the resolver, and nothing spins.
TEST(HostCache, HostsFileThatIsNoRegularFileIsNotRead)
{
    TempDir dir;
    ASSERT_EQ(symlink("/dev/zero", dir.file("hosts").c_str()), 0);
    setenv("VN_ENVDIR", dir.path().c_str(), 1);
    unsetenv("VN_CONFDIR");
    unsetenv("HOSTS_FILE");
    FakeResolver resolver;
    EXPECT_EQ(Gethostbyname_("alpha"), nullptr);
    EXPECT_EQ(resolver.nameQueries(), 1);
}

TEST(HostCache, HostsFileParameterKeepsTheFileUnread)
{
    ConfDir conf(kHostFile);
    setenv("HOSTS_FILE", "", 1);
    FakeResolver resolver;
    EXPECT_EQ(Gethostbyname_("beta"), nullptr);
    EXPECT_EQ(resolver.queriesFor("beta"), 1);
}

TEST(HostCache, CommClassLogsTheLoadedTable)
{
    ConfDir conf("127.0.0.2 alpha a1 a2\n");
    FakeResolver resolver;
    LogCapture log;
    logclass = LC_COMM;
    ASSERT_NE(Gethostbyname_("alpha"), nullptr);
    EXPECT_TRUE(log.has("mkHostTab: alpha a1 a2 : 127.0.0.2", LOG_WARNING)) << log.all();
}

TEST(HostCache, DomainIsStrippedAndOneLookupServesBothForms)
{
    ConfDir conf("");
    FakeResolver resolver;
    resolver.add("hosta", "hosta.x.y", "127.0.0.20", {"hosta-alias"});

    const hostent *first = Gethostbyname_("hosta.x.y");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nameOf(first), "hosta");
    const hostent *second = Gethostbyname_("hosta");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(nameOf(second), "hosta");
    EXPECT_EQ(firstAddress(second), "127.0.0.20");
    EXPECT_EQ(aliasesOf(second), std::vector<std::string>{"hosta-alias"});
    EXPECT_EQ(resolver.queriesFor("hosta"), 1);
    // The address came along with the name.
    EXPECT_EQ(nameOf(byAddr("127.0.0.20")), "hosta");
    EXPECT_EQ(resolver.addrQueries(), 0);
    // Only official names are cached: an alias is asked each time.
    resolver.add("hosta-alias", "hosta", "127.0.0.20");
    Gethostbyname_("hosta-alias");
    Gethostbyname_("hosta-alias");
    EXPECT_EQ(resolver.queriesFor("hosta-alias"), 2);
}

TEST(HostCache, NamesThatCarryTheirAddress)
{
    ConfDir conf("");
    FakeResolver resolver;
    struct Case {
        const char *name;
        const char *official;
        const char *address;
    };
    const Case cases[] = {
        {"ip-10-1-2-3", "ip-10-1-2-3", "10.1.2.3"},
        {"ip-10-1-2-4.some.domain", "ip-10-1-2-4", "10.1.2.4"},
        {"ip-266-1-2-5", "ip-266-1-2-5", "10.1.2.5"},  // each number's low eight bits
        {"10.1.2.6", "10.1.2.6", "10.1.2.6"},          // not cut to "10"
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
    };
    for (const Case &c : cases) {
        const hostent *h = Gethostbyname_(c.name);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(nameOf(h), c.official) << c.name;
        EXPECT_EQ(firstAddress(h), c.address) << c.name;
    }
    EXPECT_EQ(resolver.nameQueries(), 0);

    // An ip name is cached under its name and its address.
    EXPECT_EQ(firstAddress(Gethostbyname_("ip-10-1-2-3")), "10.1.2.3");
    EXPECT_EQ(nameOf(byAddr("10.1.2.3")), "ip-10-1-2-3");
    EXPECT_EQ(resolver.addrQueries(), 0);

    // Other texts take the ordinary road.
    for (const char *malformed : {"ip-10-1-2", "ip-10-1-2-3-4", "ip-a-b-c-d", "ip-10-1-2-3x", "10.1.2.256"}) {
        EXPECT_EQ(Gethostbyname_(malformed), nullptr) << malformed;
        EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
    }
    EXPECT_EQ(resolver.nameQueries(), 5);
}

TEST(HostCache, RefusesOverlongNamesAndDefault)
{
    ConfDir conf("");
    FakeResolver resolver;
    const std::string name127(127, 'n');
    resolver.add(name127, name127, "127.0.0.21");
    EXPECT_EQ(firstAddress(Gethostbyname_(name127.c_str())), "127.0.0.21");
    EXPECT_EQ(resolver.nameQueries(), 1);

    for (const std::string &refused : {std::string(128, 'n'), std::string(200, 'n') + ".x", std::string("default")}) {
        vnerrno = 0;
        EXPECT_EQ(Gethostbyname_(refused.c_str()), nullptr);
        EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
        EXPECT_STREQ(vnSysMsg(), "Invalid host name");
    }
    EXPECT_EQ(resolver.nameQueries(), 1);
    EXPECT_EQ(Gethostbyname_(nullptr), nullptr);
}

// Has the cluster-information daemon know no name, counting its questions.
void daemonKnowsNoName(int *queries)
{
    static int *counter;
    counter = queries;
    vorn::lsHostByName = [](const char *) -> hostent * {
        ++*counter;
        return nullptr;
    };
}

TEST(HostCache, FailedNameIsRefusedFor300Seconds)
{
    ConfDir conf("");
    FakeResolver resolver;
    int vnlsQueries = 0;
    daemonKnowsNoName(&vnlsQueries);

    EXPECT_EQ(Gethostbyname_("nohost.invalid"), nullptr);
    EXPECT_EQ(resolver.queriesFor("nohost"), 1);
    EXPECT_EQ(vnlsQueries, 1);

    resolver.now += 299;
    vnerrno = 0;
    EXPECT_EQ(Gethostbyname_("nohost"), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
    EXPECT_EQ(resolver.queriesFor("nohost"), 1);
    EXPECT_EQ(vnlsQueries, 1);

    // Once the 300 seconds are up the name is asked again, and found.
    resolver.now += 1;
    resolver.add("nohost", "nohost", "127.0.0.22");
    EXPECT_EQ(firstAddress(Gethostbyname_("nohost")), "127.0.0.22");
    EXPECT_EQ(resolver.queriesFor("nohost"), 2);
}

// A name server that gives no answer in time says nothing about the name:
// the failure is a time-out, names the name, and is not remembered; once
// the caller's deadline has passed the daemon is not asked either.
TEST(HostCache, UnansweredLookupIsATimeOutAndNotRemembered)
{
    ConfDir conf("");
    FakeResolver resolver;
    int vnlsQueries = 0;
    daemonKnowsNoName(&vnlsQueries);
    resolver.leaveUnanswered("slow");
    struct Step {
        const char *name;
        bool deadlinePassed;
        int vnlsQueries;  // after the step
    };
    const Step steps[] = {
        {"no deadline", false, 1},
        {"asked again", false, 2},
        {"deadline passed", true, 2},
    };
    int queries = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        std::optional<vorn::CallDeadline> bounded;
        if (step.deadlinePassed)
            bounded.emplace(vorn::Clock::now() - std::chrono::seconds(1));
        vnerrno = 0;
        vorn::forgetUnresolvedHost();
        EXPECT_EQ(Gethostbyname_("slow.example"), nullptr);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
        EXPECT_EQ(resolver.queriesFor("slow"), ++queries);
        EXPECT_EQ(vnlsQueries, step.vnlsQueries);
        EXPECT_EQ(vorn::lastUnresolvedHost().name, "slow");
        EXPECT_TRUE(vorn::lastUnresolvedHost().timedOut);
    }
    // Answered at last, the name resolves at once.
    resolver.leaveUnanswered("slow", false);
    resolver.add("slow", "slow", "127.0.0.23");
    EXPECT_EQ(firstAddress(Gethostbyname_("slow")), "127.0.0.23");

    // An unknown name is a bad host, and named as one.
    EXPECT_EQ(Gethostbyname_("nohost"), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
    EXPECT_EQ(vorn::lastUnresolvedHost().name, "nohost");
    EXPECT_FALSE(vorn::lastUnresolvedHost().timedOut);
}

// A look-up that got no answer stays a time-out through every caller that
// resolves a name it needs, and only one that the caller's own deadline
// ended is noted as cut by it, with the name it was for.
TEST(HostCache, UnansweredLookupStaysATimeOutThroughItsCallers)
{
    ConfDir conf("");
    FakeResolver resolver;
    int vnlsQueries = 0;
    daemonKnowsNoName(&vnlsQueries);
    resolver.leaveUnanswered("slow");
    struct Caller {
        const char *what;
        std::function<bool()> fails;
    };
    char hostList[] = "slow";
    const Caller callers[] = {
        {"connect by name", [] {
             struct timeval tv = {1, 0};
             return TcpConnect_("slow", 1, &tv) < 0;
         }},
        {"checked host list", [&] {
             char **hosts = nullptr;
             int n = 0;
             return getAskedHosts_(hostList, &hosts, &n, nullptr, 1) < 0;
         }},
    };
    for (const Caller &c : callers) {
        SCOPED_TRACE(c.what);
        for (const bool deadlinePassed : {false, true}) {
            SCOPED_TRACE(deadlinePassed ? "deadline passed" : "no deadline");
            std::optional<vorn::CallDeadline> bounded;
            if (deadlinePassed)
                bounded.emplace(vorn::Clock::now() - std::chrono::seconds(1));
            vnerrno = 0;
            vorn::clearCallNote();
            EXPECT_TRUE(c.fails());
            EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
            const vorn::CallNote &note = vorn::callNote();
            if (deadlinePassed) {
                EXPECT_EQ(note.end, vorn::CallEnd::DeadlineCut);
                EXPECT_EQ(std::string(note.awaited), "the name service's answer for slow");
            } else {
                EXPECT_EQ(note.end, vorn::CallEnd::None);
            }
        }
    }
}

// The first wait the deadline ends is the one noted, with what the calls
// were waiting for then; a wait that ended before the deadline is none.
TEST(CallNote, FirstWaitTheDeadlineEndsIsNoted)
{
    vorn::clearCallNote();
    vorn::noteAwaiting("VNSCHED on host ", "m1");
    vorn::noteTimedOut();
    EXPECT_EQ(vorn::callNote().end, vorn::CallEnd::None);
    {
        const vorn::CallDeadline future(vorn::Clock::now() + std::chrono::hours(1));
        vorn::noteTimedOut();
        EXPECT_EQ(vorn::callNote().end, vorn::CallEnd::None);
    }
    const vorn::CallDeadline past(vorn::Clock::now() - std::chrono::seconds(1));
    vorn::noteTimedOut();
    vorn::noteAwaiting("VNLS at ", "127.0.0.1");
    vorn::noteTimedOut();
    vorn::noteReplyTooLarge(1);
    EXPECT_EQ(vorn::callNote().end, vorn::CallEnd::DeadlineCut);
    EXPECT_EQ(std::string(vorn::callNote().awaited), "VNSCHED on host m1");
    vorn::clearCallNote();
    EXPECT_EQ(vorn::callNote().end, vorn::CallEnd::None);
}

TEST(HostCache, ReverseLookupsAreCachedAndNeverFail)
{
    ConfDir conf("");
    FakeResolver resolver;
    resolver.add("rev", "rev.example.com", "127.0.0.40");

    EXPECT_EQ(nameOf(byAddr("127.0.0.40")), "rev");
    EXPECT_EQ(nameOf(byAddr("127.0.0.40")), "rev");
    EXPECT_EQ(firstAddress(Gethostbyname_("rev")), "127.0.0.40");

    const hostent *unknown = byAddr("192.0.2.7");
    EXPECT_EQ(nameOf(unknown), "ip-192-0-2-7");
    EXPECT_EQ(firstAddress(unknown), "192.0.2.7");
    EXPECT_EQ(nameOf(byAddr("192.0.2.7")), "ip-192-0-2-7");
    EXPECT_EQ(resolver.addrQueries(), 2);
    EXPECT_EQ(resolver.nameQueries(), 0);
}

TEST(HostCache, ClusterDaemonResolvesWhatTheSystemCannot)
{
    ConfDir conf("");
    FakeResolver resolver;
    static int vnlsQueries;
    vorn::lsHostByName = [](const char *name) -> hostent * {
        ++vnlsQueries;
        static vorn::test::HostAnswer answer;
        return std::strcmp(name, "vnlsonly") == 0 ? answer.fill("vnlsonly.cluster", "127.0.0.30") : nullptr;
    };
    vorn::lsHostByAddr = [](const in_addr *) -> hostent * {
        static vorn::test::HostAnswer answer;
        return answer.fill("vnlsrev", "127.0.0.31");
    };

    const hostent *h = Gethostbyname_("vnlsonly");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nameOf(h), "vnlsonly");
    EXPECT_EQ(firstAddress(Gethostbyname_("vnlsonly")), "127.0.0.30");
    EXPECT_EQ(vnlsQueries, 1);
    EXPECT_EQ(resolver.queriesFor("vnlsonly"), 1);
    EXPECT_EQ(nameOf(byAddr("127.0.0.31")), "vnlsrev");
}

TEST(HostCache, MasterNeverAsksTheClusterDaemon)
{
    ConfDir conf("");
    FakeResolver resolver;
    static int vnlsQueries;
    vorn::lsHostByName = [](const char *) -> hostent * {
        ++vnlsQueries;
        return nullptr;
    };
    vorn::lsHostByAddr = [](const in_addr *) -> hostent * {
        ++vnlsQueries;
        return nullptr;
    };
    vnDnsSetMaster(1);
    EXPECT_EQ(Gethostbyname_("unknown"), nullptr);
    EXPECT_EQ(nameOf(byAddr("192.0.2.8")), "ip-192-0-2-8");
    EXPECT_EQ(vnlsQueries, 0);
    EXPECT_EQ(resolver.queriesFor("unknown"), 1);

    vnDnsSetMaster(0);
    EXPECT_EQ(Gethostbyname_("unknown2"), nullptr);
    EXPECT_EQ(vnlsQueries, 1);
}

TEST(HostCache, LookupsInsideADaemonQueryNeverAskTheDaemon)
{
    ConfDir conf("");
    FakeResolver resolver;
    resolver.add("server1", "server1", "127.0.0.32");
    struct Seen {
        int queries = 0;
        bool nestedServerFound = false;
        bool nestedUnknownFound = true;
        bool nestedAddrAsked = false;
    };
    static Seen seen;
    // Asking the daemon resolves its server hosts first, as the request path
    // does; an unknown one would otherwise ask the daemon again, for ever.
    vorn::lsHostByName = [](const char *name) -> hostent * {
        ++seen.queries;
        EXPECT_TRUE(vorn::lsQueryInProgress());
        seen.nestedServerFound = Gethostbyname_("server1") != nullptr;
        seen.nestedUnknownFound = Gethostbyname_("server2") != nullptr;
        const in_addr_t a = dotted("192.0.2.9");
        Gethostbyaddr_(&a, sizeof a, AF_INET);
        static vorn::test::HostAnswer answer;
        return std::strcmp(name, "outer") == 0 ? answer.fill("outer", "127.0.0.33") : nullptr;
    };
    vorn::lsHostByAddr = [](const in_addr *) -> hostent * {
        seen.nestedAddrAsked = true;
        return nullptr;
    };

    EXPECT_EQ(firstAddress(Gethostbyname_("outer")), "127.0.0.33");
    EXPECT_EQ(seen.queries, 1);
    EXPECT_TRUE(seen.nestedServerFound);
    EXPECT_FALSE(seen.nestedUnknownFound);
    EXPECT_FALSE(seen.nestedAddrAsked);
    EXPECT_FALSE(vorn::lsQueryInProgress());
}

TEST(HostCache, NameAndAddressUpdatesAndRemoval)
{
    ConfDir conf("");
    FakeResolver resolver;
    in_addr a{};
    a.s_addr = dotted("127.0.0.50");

    ASSERT_EQ(Sethostnameaddr_("newhost", &a), 0);
    EXPECT_EQ(firstAddress(Gethostbyname_("newhost")), "127.0.0.50");
    EXPECT_EQ(nameOf(byAddr("127.0.0.50")), "newhost");

    // A second name for the same address renames the record that holds it.
    ASSERT_EQ(Sethostnameaddr_("renamed", &a), 0);
    EXPECT_EQ(nameOf(byAddr("127.0.0.50")), "renamed");
    EXPECT_EQ(firstAddress(Gethostbyname_("renamed")), "127.0.0.50");

    // A cached name moves to another address.
    in_addr b{};
    b.s_addr = dotted("127.0.0.51");
    in_addr c{};
    c.s_addr = dotted("127.0.0.52");
    ASSERT_EQ(Sethostnameaddr_("mover", &b), 0);
    ASSERT_EQ(Sethostnameaddr_("mover", &c), 0);
    EXPECT_EQ(firstAddress(Gethostbyname_("mover")), "127.0.0.52");
    EXPECT_EQ(nameOf(byAddr("127.0.0.52")), "mover");
    EXPECT_EQ(resolver.nameQueries() + resolver.addrQueries(), 0);

    // "renamed" does not own the entry of 127.0.0.50 (the record first
    // entered as newhost does), so that entry stays.
    Rmhostnameaddr_("renamed");
    EXPECT_EQ(nameOf(byAddr("127.0.0.50")), "renamed");
    EXPECT_EQ(Gethostbyname_("renamed"), nullptr);
    EXPECT_EQ(resolver.queriesFor("renamed"), 1);

    Rmhostnameaddr_("newhost");
    EXPECT_EQ(nameOf(byAddr("127.0.0.50")), "ip-127-0-0-50");
    EXPECT_EQ(resolver.addrQueries(), 1);
    Rmhostnameaddr_("never-cached");

    EXPECT_EQ(Sethostnameaddr_(std::string(128, 'n').c_str(), &a), -1);
}

TEST(HostCache, OwnNameAndAddress)
{
    ConfDir conf("");
    FakeResolver resolver;
    static const char *sysName;
    sysName = "myhost.example.com";
    vorn::ownHostName = [](char *buf, std::size_t size) {
        std::snprintf(buf, size, "%s", sysName);
        return 0;
    };
    resolver.add("myhost", "myhost.example.com", "127.0.0.60");
    EXPECT_STREQ(vnGetHostName(), "myhost");
    EXPECT_STREQ(myhostip(), "127.0.0.60");
    sysName = "changed";
    EXPECT_STREQ(vnGetHostName(), "myhost");  // kept once found
    EXPECT_EQ(resolver.queriesFor("myhost"), 1);
}

TEST(HostCache, OwnNameIsAskedAgainAfterAFailure)
{
    ConfDir conf("");
    FakeResolver resolver;
    vorn::ownHostName = [](char *buf, std::size_t size) {
        std::snprintf(buf, size, "%s", "lateborn");
        return 0;
    };
    EXPECT_EQ(vnGetHostName(), nullptr);
    EXPECT_EQ(myhostip(), nullptr);
    resolver.now += vorn::HOST_NEGATIVE_SECONDS;
    resolver.add("lateborn", "lateborn", "127.0.0.61");
    EXPECT_STREQ(vnGetHostName(), "lateborn");
}

TEST(HostCache, EqualHostComparesUpToTheDomain)
{
    struct Case {
        const char *a;
        const char *b;
        int equal;
    };
    const Case cases[] = {
        {"hostA", "HOSTA.x.y", 1}, {"a", "a.b", 1},         {"ab", "a.b", 0},
        {"hostA.x", "hostA.y", 0}, {"hostA", "hostAB", 0},  {"hostA.x", "HOSTA.X", 1},
        {"", "", 1},               {"hostA", nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(equalHost_(c.a, c.b), c.equal) << c.a << " / " << (c.b ? c.b : "(null)");
        if (c.b != nullptr) {
            EXPECT_EQ(equalHost_(c.b, c.a), c.equal) << c.b << " / " << c.a;
        }
    }
    char name[] = "node1.site.example";
    stripDomain(name);
    EXPECT_STREQ(name, "node1");
}

TEST(HostCache, EmptyRecordHasRoomForAName)
{
    hostent *h = initHostEnt();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    EXPECT_EQ(h->h_aliases[0], nullptr);
    EXPECT_EQ(firstAddress(h), "0.0.0.0");
    EXPECT_EQ(h->h_addr_list[1], nullptr);
    EXPECT_EQ(h->h_name[0], '\0');
    std::memset(h->h_name, 'x', 127);  // the whole 128-byte buffer is usable
    freeHostEnt(h);
    freeHostEnt(nullptr);
}

}  // namespace
