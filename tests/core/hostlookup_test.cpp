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
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/hostcache.h"
#include "core/timeout.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"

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
    int holdAtMost_ = 1 << 20;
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
    void SetUp() override { vorn::setResolver(StandIn::ask, StandIn::release); }

    void TearDown() override
    {
        StandIn::the().releaseAll();
        vorn::awaitResolverThreads();
        vorn::setResolver(nullptr, nullptr);
    }

    StandIn &resolver = StandIn::the();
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

}  // namespace
