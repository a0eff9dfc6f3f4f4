// Host name look-ups that end by the calling thread's deadline: the system's
// resolver is asked on a thread of its own, once per name however many
// callers want it, and the caller stops waiting when its time is up. An
// answer that comes after every caller gave up is kept for the next look-up
// of its name.
#include "core/hostlookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/timeout.h"
#include "vorn/bounds.h"

namespace vorn {
namespace {

// One question to the resolver, shared by the callers that wait for it and
// the thread that asks: the thread may go on after every caller gave up, and
// the last of them to let go frees it.
struct Question {
    std::string name;
    ResolverFree release = nullptr;
    std::condition_variable answered;
    int waiting = 0;
    bool done = false;
    int error = 0;
    addrinfo *result = nullptr;

    ~Question()
    {
        if (result != nullptr)
            release(result);
    }
};

using QuestionPtr = std::shared_ptr<Question>;

// What the look-ups share across threads, under one mutex. Never destroyed:
// a resolver thread may still finish while the process ends.
struct Questions {
    std::mutex mutex;
    std::condition_variable noneOut;
    // The questions out, one per name, each with its thread.
    std::map<std::string, QuestionPtr> out;
    // Answers that came after their callers gave up, oldest first, until
    // the next look-up of their name takes them.
    std::deque<QuestionPtr> kept;
    ResolverAsk ask = ::getaddrinfo;
    ResolverFree release = ::freeaddrinfo;
};

Questions &questions()
{
    static Questions *q = new Questions;
    return *q;
}

thread_local LookupEnd lookupEnd = LookupEnd::Answered;

// Whether the resolver said something about the name: its addresses, or
// that it has none. A resolver that gave up, or failed for want of its own
// resources, said nothing that a later look-up should be given.
bool answersTheName(int gaiError)
{
    switch (gaiError) {
    case 0:
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return true;
    default:
        return false;
    }
}

void ask(QuestionPtr q, ResolverAsk resolve)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One entry per address, not one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *result = nullptr;
    const int error = resolve(q->name.c_str(), nullptr, &hints, &result);
    Questions &qs = questions();
    std::lock_guard<std::mutex> lock(qs.mutex);
    q->error = error;
    q->result = result;
    q->done = true;
    qs.out.erase(q->name);
    if (q->waiting > 0) {
        q->answered.notify_all();
    } else if (answersTheName(error)) {
        qs.kept.push_back(q);
        if (qs.kept.size() > VN_RESOLVER_THREADS_MAX)
            qs.kept.pop_front();
    }
    // Let go under the lock, so that the question is freed (when nobody
    // holds it) before a caller of awaitResolverThreads can go on.
    q.reset();
    if (qs.out.empty())
        qs.noneOut.notify_all();
}

// The kept answer for name, taken out of the table; null when none is kept.
QuestionPtr takeKept(Questions &qs, const std::string &name)
{
    auto it = std::find_if(qs.kept.begin(), qs.kept.end(),
                           [&](const QuestionPtr &q) { return q->name == name; });
    if (it == qs.kept.end())
        return nullptr;
    QuestionPtr q = std::move(*it);
    qs.kept.erase(it);
    return q;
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

// What an answered question gives its caller.
hostent *answerOf(const char *name, const Question &q)
{
    if (q.error != 0) {
        h_errno = hErrnoOf(q.error);
        lookupEnd = h_errno == TRY_AGAIN ? LookupEnd::ResolverGaveUp : LookupEnd::Unknown;
        return nullptr;
    }
    hostent *hp = answer.fill(name, q.result);
    lookupEnd = hp != nullptr ? LookupEnd::Answered : LookupEnd::Unknown;
    return hp;
}

hostent *noAnswer(LookupEnd end, int error)
{
    lookupEnd = end;
    h_errno = TRY_AGAIN;
    errno = error;
    return nullptr;
}

}  // namespace

struct hostent *hostByNameWithin(const char *name)
{
    Questions &qs = questions();
    std::unique_lock<std::mutex> lock(qs.mutex);
    if (QuestionPtr late = takeKept(qs, name)) {
        lock.unlock();
        return answerOf(name, *late);
    }
    const std::optional<Clock::time_point> deadline = callDeadline();
    if (!deadline || *deadline == Clock::time_point::max()) {
        lock.unlock();
        hostent *hp = ::gethostbyname(name);
        lookupEnd = hp != nullptr ? LookupEnd::Answered
                    : h_errno == TRY_AGAIN ? LookupEnd::ResolverGaveUp
                                           : LookupEnd::Unknown;
        return hp;
    }
    QuestionPtr q;
    if (auto it = qs.out.find(name); it != qs.out.end()) {
        q = it->second;
    } else {
        if (qs.out.size() >= VN_RESOLVER_THREADS_MAX)
            return noAnswer(LookupEnd::Busy, ETIMEDOUT);
        q = std::make_shared<Question>();
        q->name = name;
        q->release = qs.release;
        qs.out.emplace(name, q);
        try {
            std::thread(ask, q, qs.ask).detach();
        } catch (const std::system_error &e) {
            qs.out.erase(name);
            return noAnswer(LookupEnd::Busy, e.code().value());
        }
    }
    ++q->waiting;
    const bool done = q->answered.wait_until(lock, *deadline, [&] { return q->done; });
    --q->waiting;
    if (!done)
        return noAnswer(LookupEnd::DeadlineCut, ETIMEDOUT);
    lock.unlock();
    return answerOf(name, *q);
}

LookupEnd lastLookupEnd() { return lookupEnd; }

void setResolver(ResolverAsk ask, ResolverFree release)
{
    Questions &qs = questions();
    std::lock_guard<std::mutex> lock(qs.mutex);
    qs.ask = ask != nullptr ? ask : ::getaddrinfo;
    qs.release = release != nullptr ? release : ::freeaddrinfo;
}

void awaitResolverThreads()
{
    Questions &qs = questions();
    std::unique_lock<std::mutex> lock(qs.mutex);
    qs.noneOut.wait(lock, [&] { return qs.out.empty(); });
}

}  // namespace vorn
