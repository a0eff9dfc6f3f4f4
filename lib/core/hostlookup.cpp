// Host name look-ups that end by the calling thread's deadline: the system's
// resolver is asked on its own thread, and the caller stops waiting when its
// time is up.
#include "core/hostlookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/timeout.h"

namespace vorn {
namespace {

// One question to the resolver, shared by the caller and the thread that
// asks: the thread may go on after the caller gave up, and the last of the
// two to let go frees it.
struct Question {
    ResolverAsk ask = nullptr;
    ResolverFree release = nullptr;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    int error = 0;
    addrinfo *result = nullptr;

    ~Question()
    {
        if (result != nullptr)
            release(result);
    }
};

std::mutex threadsMutex;
std::condition_variable threadsEnded;
int threadsAlive = 0;
ResolverAsk resolverAsk = ::getaddrinfo;
ResolverFree resolverFree = ::freeaddrinfo;

thread_local LookupEnd lookupEnd = LookupEnd::Answered;

void ask(std::shared_ptr<Question> q, const std::string &name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One entry per address, not one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *result = nullptr;
    const int error = q->ask(name.c_str(), nullptr, &hints, &result);
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->error = error;
        q->result = result;
        q->done = true;
        q->answered.notify_one();
    }
    q.reset();
    std::lock_guard<std::mutex> lock(threadsMutex);
    if (--threadsAlive == 0)
        threadsEnded.notify_all();
}

// The last answer, in the form gethostbyname gives.
struct Answer {
    hostent ent{};
    std::string name;
    std::vector<in_addr> addrs;
    std::vector<char *> addrPtrs;
    char *aliases[1] = {nullptr};

    hostent *fill(const char *asked, const addrinfo *list)
    {
        name = list->ai_canonname != nullptr ? list->ai_canonname : asked;
        addrs.clear();
        for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
                addrs.push_back(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr);
        }
        if (addrs.empty()) {
            h_errno = NO_ADDRESS;
            return nullptr;
        }
        addrPtrs.clear();
        for (in_addr &a : addrs)
            addrPtrs.push_back(reinterpret_cast<char *>(&a));
        addrPtrs.push_back(nullptr);
        ent.h_name = name.data();
        ent.h_aliases = aliases;
        ent.h_addrtype = AF_INET;
        ent.h_length = sizeof(in_addr);
        ent.h_addr_list = addrPtrs.data();
        return &ent;
    }
};

Answer answer;

int hErrnoOf(int gaiError)
{
    switch (gaiError) {
    case EAI_AGAIN:
        return TRY_AGAIN;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return HOST_NOT_FOUND;
    default:
        return NO_RECOVERY;
    }
}

}  // namespace

struct hostent *hostByNameWithin(const char *name)
{
    const std::optional<Clock::time_point> deadline = callDeadline();
    if (!deadline || *deadline == Clock::time_point::max()) {
        hostent *hp = ::gethostbyname(name);
        lookupEnd = hp != nullptr ? LookupEnd::Answered
                    : h_errno == TRY_AGAIN ? LookupEnd::ResolverGaveUp
                                           : LookupEnd::Unknown;
        return hp;
    }
    auto q = std::make_shared<Question>();
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        q->ask = resolverAsk;
        q->release = resolverFree;
        ++threadsAlive;
    }
    try {
        std::thread(ask, q, std::string(name)).detach();
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> lock(threadsMutex);
        --threadsAlive;
        lookupEnd = LookupEnd::Busy;
        h_errno = TRY_AGAIN;
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(q->mutex);
    if (!q->answered.wait_until(lock, *deadline, [&] { return q->done; })) {
        // The thread finishes when the resolver gives up, and frees the
        // question then.
        lookupEnd = LookupEnd::DeadlineCut;
        h_errno = TRY_AGAIN;
        errno = ETIMEDOUT;
        return nullptr;
    }
    if (q->error != 0) {
        h_errno = hErrnoOf(q->error);
        lookupEnd = h_errno == TRY_AGAIN ? LookupEnd::ResolverGaveUp : LookupEnd::Unknown;
        return nullptr;
    }
    hostent *hp = answer.fill(name, q->result);
    lookupEnd = hp != nullptr ? LookupEnd::Answered : LookupEnd::Unknown;
    return hp;
}

LookupEnd lastLookupEnd() { return lookupEnd; }

void setResolver(ResolverAsk ask, ResolverFree release)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    resolverAsk = ask != nullptr ? ask : ::getaddrinfo;
    resolverFree = release != nullptr ? release : ::freeaddrinfo;
}

void awaitResolverThreads()
{
    std::unique_lock<std::mutex> lock(threadsMutex);
    threadsEnded.wait(lock, [] { return threadsAlive == 0; });
}

}  // namespace vorn
