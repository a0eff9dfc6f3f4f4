// Host name look-ups that end by the calling thread's deadline: the system's
// resolver is asked on its own thread, and the caller stops waiting when its
// time is up.
#include "core/hostlookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timeout.h"

namespace vorn {
namespace {

// One question to the resolver. It must stay where it is until the
// resolver's thread is done with it, also after the caller gave up.
struct Question {
    std::string name;
    addrinfo hints{};
    gaicb request{};

    explicit Question(const char *hname) : name(hname)
    {
        hints.ai_family = AF_INET;
        // One entry per address, not one per socket type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        request.ar_name = name.c_str();
        request.ar_request = &hints;
    }
    ~Question()
    {
        if (request.ar_result != nullptr)
            freeaddrinfo(request.ar_result);
    }
    Question(const Question &) = delete;
    Question &operator=(const Question &) = delete;
};

// Questions whose callers ran out of time and that the resolver had begun,
// so could not be cancelled: released once answered. The library is entered
// by one caller at a time, so the list needs no lock of its own. Never
// destroyed: at exit the resolver's thread may still write into them.
std::list<std::unique_ptr<Question>> &abandoned()
{
    static auto *list = new std::list<std::unique_ptr<Question>>;
    return *list;
}

void releaseAnswered()
{
    abandoned().remove_if([](const std::unique_ptr<Question> &q) { return gai_error(&q->request) != EAI_INPROGRESS; });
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
    if (!deadline || *deadline == Clock::time_point::max())
        return ::gethostbyname(name);
    releaseAnswered();
    auto q = std::make_unique<Question>(name);
    gaicb *list[1] = {&q->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        h_errno = TRY_AGAIN;
        return nullptr;
    }
    for (;;) {
        const int state = gai_error(&q->request);
        if (state != EAI_INPROGRESS) {
            if (state != 0) {
                h_errno = hErrnoOf(state);
                return nullptr;
            }
            return answer.fill(name, q->request.ar_result);
        }
        const auto left = *deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // Returns early for an answer or a signal; the state is read again.
        gai_suspend(list, 1, &wait);
    }
    if (gai_cancel(&q->request) == EAI_NOTCANCELED)
        abandoned().push_back(std::move(q));
    h_errno = TRY_AGAIN;
    errno = ETIMEDOUT;
    return nullptr;
}

}  // namespace vorn
