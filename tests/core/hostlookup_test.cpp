// The system's name look-up under a deadline: what gethostbyname gives for a
// name the hosts file holds, how each end is told, and, against a stand-in
// resolver that holds its questions until the test lets them go, that a late
// answer is kept for the next look-up, that a name is asked once however
// often it is looked up, and that the threads that ask are bounded. Each
// scenario runs in a fresh process (the questions and kept answers live for
// the process), and asks names of its own besides.
#include "core/hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/callnote.h"
#include "core/hostcache.h"
#include "core/lshooks.h"
#include "core/timeout.h"
#include "core/support/tempdir.h"
#include "vorn/bounds.h"
#include "vorn/error.h"

namespace vorn {

void PrintTo(LookupEnd end, std::ostream *os)
{
    static const char *const names[] = {"Answered", "Unknown", "ResolverGaveUp", "DeadlineCut", "Busy"};
    *os << names[static_cast<int>(end)];
}

}  // namespace vorn

namespace {

using vorn::LookupEnd;

std::string firstAddressOf(const hostent *hp)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, hp->h_addr_list[0], text, sizeof text);
    return text;
}

TEST(HostLookup, HostsFileNameUnderADeadlineAndWithout)
{
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "under a deadline" : "without one");
        std::optional<vorn::CallDeadline> deadline;
        if (bounded)
            deadline.emplace(vorn::Clock::now() + std::chrono::seconds(60));
        const hostent *hp = vorn::hostByNameWithin("localhost");
        ASSERT_NE(hp, nullptr);
        EXPECT_EQ(std::string(hp->h_name), "localhost");
        EXPECT_EQ(hp->h_addrtype, AF_INET);
        EXPECT_EQ(hp->h_length, 4);
        EXPECT_EQ(firstAddressOf(hp), "127.0.0.1");
        // One entry per address, not one per socket type.
        EXPECT_EQ(hp->h_addr_list[1], nullptr);
        EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::Answered);
    }
}

// The stand-in resolver: every name is held (its question blocks) until the
// test lets it go, and is then answered with its reply: an address, or a
// getaddrinfo error. Held is the default for a name the test did not set.
struct Reply {
    bool held = true;
    int error = 0;
    std::string address = "10.1.2.3";
};

// A list entry in one allocation, so that the stand-in frees what it made.
struct Entry {
    addrinfo ai;
    sockaddr_in sa;
    char canon[NI_MAXHOST];
};

class StandIn {
public:
    static StandIn &the()
    {
        static StandIn s;
        return s;
    }

    // Back to holding every name, nothing asked yet.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_);
        replies_.clear();
        questions_.clear();
        heldByDefault_ = true;
        holdAtMost_ = kNoCap;
        held_ = 0;
        mostHeld_ = 0;
    }

    void set(const std::string &name, const Reply &reply)
    {
        std::lock_guard<std::mutex> lock(m_);
        replies_[name] = reply;
        changed_.notify_all();
    }

    // Lets every question go, those to come included, each with its reply.
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(m_);
        heldByDefault_ = false;
        for (auto &[name, reply] : replies_)
            reply.held = false;
        changed_.notify_all();
    }

    // Waits until at least n questions are held at once.
    void awaitHeld(int n)
    {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return held_ >= n; });
    }

    // Holds no more than n questions at once: one past them fails at once
    // (EAI_FAIL), so that a look-up that should not have asked cannot wait
    // out a long deadline.
    void holdAtMost(int n)
    {
        std::lock_guard<std::mutex> lock(m_);
        holdAtMost_ = n;
    }

    int questionsFor(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = questions_.find(name);
        return it == questions_.end() ? 0 : it->second;
    }

    int held()
    {
        std::lock_guard<std::mutex> lock(m_);
        return held_;
    }

    int mostHeld()
    {
        std::lock_guard<std::mutex> lock(m_);
        return mostHeld_;
    }

    static int ask(const char *node, const char *, const addrinfo *, addrinfo **result)
    {
        return the().answer(node, result);
    }

    static void release(addrinfo *list)
    {
        while (list != nullptr) {
            addrinfo *next = list->ai_next;
            delete reinterpret_cast<Entry *>(list);
            list = next;
        }
    }

private:
    int answer(const std::string &name, addrinfo **result)
    {
        std::unique_lock<std::mutex> lock(m_);
        ++questions_[name];
        if (replies_.count(name) == 0)
            replies_[name].held = heldByDefault_;
        if (replies_[name].held && held_ >= holdAtMost_)
            return EAI_FAIL;
        ++held_;
        mostHeld_ = std::max(mostHeld_, held_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !replies_[name].held; });
        --held_;
        changed_.notify_all();
        const Reply &reply = replies_[name];
        if (reply.error != 0)
            return reply.error;
        auto *e = new Entry{};
        e->sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, reply.address.c_str(), &e->sa.sin_addr);
        std::snprintf(e->canon, sizeof e->canon, "%s.example", name.c_str());
        e->ai.ai_family = AF_INET;
        e->ai.ai_socktype = SOCK_STREAM;
        e->ai.ai_addrlen = sizeof e->sa;
        e->ai.ai_addr = reinterpret_cast<sockaddr *>(&e->sa);
        e->ai.ai_canonname = e->canon;
        *result = &e->ai;
        return 0;
    }

    std::mutex m_;
    std::condition_variable changed_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> questions_;
    bool heldByDefault_ = true;
    static constexpr int kNoCap = 1 << 20;
    int holdAtMost_ = kNoCap;
    int held_ = 0;
    int mostHeld_ = 0;
};

// Looks name up under a deadline that far from now.
const hostent *lookUp(const std::string &name, std::chrono::milliseconds within)
{
    vorn::CallDeadline deadline(vorn::Clock::now() + within);
    return vorn::hostByNameWithin(name.c_str());
}

// A deadline that ends a wait for a held question long before the test does.
constexpr std::chrono::milliseconds kShort{1};
// A deadline that the test could not have waited out: a call under it that
// returns while its question is held did not wait for it.
constexpr std::chrono::milliseconds kLong{std::chrono::minutes(10)};

// The stand-in is the resolver for the test, and every question it holds is
// let go and its thread ended before the test process may end.
class StalledResolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolver.reset();
        vorn::setResolver(StandIn::ask, StandIn::release);
    }

    void TearDown() override
    {
        StandIn::the().releaseAll();
        vorn::awaitResolverThreads();
        vorn::setResolver(nullptr, nullptr);
    }

    // The library's configuration a folder whose hosts file names nobody,
    // so that every name goes to the resolver.
    void useEmptyHostsFile()
    {
        vorn::test::writeFile(conf_.file("hosts"), "");
        setenv("VN_ENVDIR", conf_.path().c_str(), 1);
        unsetenv("VN_CONFDIR");
        unsetenv("HOSTS_FILE");
    }

    StandIn &resolver = StandIn::the();
    vorn::test::TempDir conf_;
};

// How each end is told, in time and cut by the deadline.
TEST_F(StalledResolver, EachEndIsTold)
{
    struct Case {
        const char *name;
        Reply reply;
        LookupEnd end;
        int hErrno;         // when null comes back
        bool timedOut;      // errno ETIMEDOUT
    };
    const Case cases[] = {
        {"ends-answered", {false, 0, "10.0.0.7"}, LookupEnd::Answered, 0, false},
        {"ends-unknown", {false, EAI_NONAME}, LookupEnd::Unknown, HOST_NOT_FOUND, false},
        {"ends-broken", {false, EAI_FAIL}, LookupEnd::Unknown, NO_RECOVERY, false},
        {"ends-gave-up", {false, EAI_AGAIN}, LookupEnd::ResolverGaveUp, TRY_AGAIN, false},
        {"ends-cut", {true}, LookupEnd::DeadlineCut, TRY_AGAIN, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resolver.set(c.name, c.reply);
        errno = 0;
        const hostent *hp = lookUp(c.name, c.reply.held ? kShort : kLong);
        const int savedErrno = errno;
        EXPECT_EQ(vorn::lastLookupEnd(), c.end);
        if (c.end == LookupEnd::Answered) {
            ASSERT_NE(hp, nullptr);
            EXPECT_EQ(std::string(hp->h_name), std::string(c.name) + ".example");
            EXPECT_EQ(firstAddressOf(hp), c.reply.address);
            continue;
        }
        EXPECT_EQ(hp, nullptr);
        EXPECT_EQ(h_errno, c.hErrno);
        EXPECT_EQ(savedErrno == ETIMEDOUT, c.timedOut);
    }
}

// An answer that comes after its caller gave up is kept, and the next
// look-up of the name has it without asking again; a resolver that gave up
// answered nothing, so the next look-up asks again.
TEST_F(StalledResolver, LateAnswerIsGivenByTheNextLookup)
{
    struct Case {
        const char *name;
        Reply late;
        LookupEnd next;
        int questions;
    };
    const Case cases[] = {
        {"late-address", {false, 0, "10.0.0.9"}, LookupEnd::Answered, 1},
        {"late-unknown", {false, EAI_NONAME}, LookupEnd::Unknown, 1},
        {"late-gave-up", {false, EAI_AGAIN}, LookupEnd::ResolverGaveUp, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookUp(c.name, kShort), nullptr);
        EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::DeadlineCut);
        resolver.set(c.name, c.late);
        vorn::awaitResolverThreads();
        // A question asked again is answered at once, as the late one was.
        const hostent *hp = lookUp(c.name, kLong);
        EXPECT_EQ(vorn::lastLookupEnd(), c.next);
        EXPECT_EQ(resolver.questionsFor(c.name), c.questions);
        if (c.next == LookupEnd::Answered) {
            ASSERT_NE(hp, nullptr);
            EXPECT_EQ(firstAddressOf(hp), c.late.address);
        }
    }
}

// Through the host cache, as a scrape looks a name up: the late answer is
// served by the next call and then held by the cache.
TEST_F(StalledResolver, LateAnswerEntersTheHostCache)
{
    useEmptyHostsFile();
    {
        vorn::CallDeadline deadline(vorn::Clock::now() + kShort);
        EXPECT_EQ(Gethostbyname_("slowmaster"), nullptr);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    }
    resolver.set("slowmaster", {false, 0, "10.0.0.5"});
    vorn::awaitResolverThreads();
    for (int scrape = 0; scrape < 2; ++scrape) {
        vorn::CallDeadline deadline(vorn::Clock::now() + kLong);
        const hostent *hp = Gethostbyname_("slowmaster");
        ASSERT_NE(hp, nullptr);
        EXPECT_EQ(firstAddressOf(hp), "10.0.0.5");
    }
    EXPECT_EQ(resolver.questionsFor("slowmaster"), 1);
}

// Through the host cache: a name whose look-up the caller's deadline cut is
// noted as such, and one the bound on resolver threads refused as that, so
// that the caller can tell its own bounds from the name service's answer;
// both are time-outs, neither a bad host.
TEST_F(StalledResolver, HostCacheNotesWhichOwnBoundEndedTheLookUp)
{
    useEmptyHostsFile();
    vorn::lsHostByName = [](const char *) -> hostent * { return nullptr; };
    const auto name = [](int i) { return "bound-" + std::to_string(i); };
    for (int i = 0; i <= VN_RESOLVER_THREADS_MAX; ++i) {
        const bool past = i == VN_RESOLVER_THREADS_MAX;
        SCOPED_TRACE(name(i));
        if (past)
            resolver.awaitHeld(VN_RESOLVER_THREADS_MAX);
        vorn::clearCallNote();
        vorn::CallDeadline deadline(vorn::Clock::now() + (past ? kLong : kShort));
        EXPECT_EQ(Gethostbyname_(name(i).c_str()), nullptr);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
        EXPECT_EQ(vorn::callNote().end, past ? vorn::CallEnd::ResolverBusy : vorn::CallEnd::DeadlineCut);
        EXPECT_EQ(std::string(vorn::callNote().awaited), "the name service's answer for " + name(i));
    }
}

// A name stalled at the resolver is asked once however many callers give up
// on it, and a caller with time left gets the answer of that one question.
TEST_F(StalledResolver, OneQuestionPerName)
{
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(lookUp("stalled", kShort), nullptr);
        ASSERT_EQ(vorn::lastLookupEnd(), LookupEnd::DeadlineCut) << "look-up " << i;
    }
    resolver.awaitHeld(1);
    std::thread answer([&] { resolver.set("stalled", {false, 0, "10.0.0.30"}); });
    const hostent *hp = lookUp("stalled", kLong);
    answer.join();
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(firstAddressOf(hp), "10.0.0.30");
    vorn::awaitResolverThreads();
    EXPECT_EQ(resolver.questionsFor("stalled"), 1);
    EXPECT_EQ(resolver.mostHeld(), 1);
}

// Past the bound of resolver threads a new name is refused at once; a name
// already asked is still waited for, and a thread that ends makes room.
TEST_F(StalledResolver, ResolverThreadsAreBounded)
{
    const auto name = [](int i) { return "many-" + std::to_string(i); };
    for (int i = 0; i < VN_RESOLVER_THREADS_MAX; ++i) {
        EXPECT_EQ(lookUp(name(i), kShort), nullptr);
        EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::DeadlineCut) << name(i);
    }
    resolver.awaitHeld(VN_RESOLVER_THREADS_MAX);
    resolver.holdAtMost(VN_RESOLVER_THREADS_MAX);

    const std::string past = name(VN_RESOLVER_THREADS_MAX);
    errno = 0;
    EXPECT_EQ(lookUp(past, kLong), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(h_errno, TRY_AGAIN);
    EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::Busy);
    EXPECT_EQ(resolver.held(), VN_RESOLVER_THREADS_MAX);
    EXPECT_EQ(resolver.questionsFor(past), 0);

    EXPECT_EQ(lookUp(name(0), kShort), nullptr);
    EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::DeadlineCut);

    resolver.set(name(0), {false, 0, "10.0.0.40"});
    EXPECT_NE(lookUp(name(0), kLong), nullptr);
    EXPECT_EQ(lookUp(past, kShort), nullptr);
    EXPECT_EQ(vorn::lastLookupEnd(), LookupEnd::DeadlineCut);

    resolver.releaseAll();
    vorn::awaitResolverThreads();
    EXPECT_EQ(resolver.questionsFor(past), 1);
    EXPECT_EQ(resolver.mostHeld(), VN_RESOLVER_THREADS_MAX);
}

// Late answers nobody takes are kept up to the bound, the oldest given up
// for a newer one.
TEST_F(StalledResolver, KeptAnswersAreBounded)
{
    const auto name = [](int i) { return "kept-" + std::to_string(i); };
    for (int i = 0; i <= VN_RESOLVER_THREADS_MAX; ++i) {
        EXPECT_EQ(lookUp(name(i), kShort), nullptr);
        resolver.set(name(i), {false, 0, "10.0.1." + std::to_string(i)});
        vorn::awaitResolverThreads();
    }
    for (int i = VN_RESOLVER_THREADS_MAX; i >= 0; --i) {
        SCOPED_TRACE(name(i));
        const hostent *hp = lookUp(name(i), kLong);
        ASSERT_NE(hp, nullptr);
        EXPECT_EQ(firstAddressOf(hp), "10.0.1." + std::to_string(i));
        EXPECT_EQ(resolver.questionsFor(name(i)), i == 0 ? 2 : 1);
    }
}

}  // namespace
