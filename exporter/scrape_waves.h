// Scrapes in waves: the scrapes waiting for the next gather, the one gather
// that runs at a time, each scrape's deadline and its client's hang-up. It
// knows of the HTTP library only its connection type, which it holds as an
// opaque handle with the connection's socket and hands back to the HTTP side
// to resume; answers are values the HTTP side makes.
//
// An answer's life. A gather (the gather hook, run on the gather thread)
// makes one Answer: the exposition bytes, owned by the HTTP library's
// responses. settle() hands a shared reference to every scrape of the wave
// still waiting and resumes its connection; the connection's thread queues
// the response (the library takes a reference of its own for each
// connection it sends it on) and drops the scrape's reference. The answer
// is freed when the last of these lets go: the last scrape's reference, or
// the library once its last connection has sent it or given up. The bytes
// go with the library's response, through the HTTP side's free callback.
#ifndef QEL_EXPORTER_SCRAPE_WAVES_H
#define QEL_EXPORTER_SCRAPE_WAVES_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gather_deadline.h"

struct MHD_Connection;

namespace qel {

// What one gather answers every scrape that shared it; defined by the HTTP
// side, which alone makes and reads it.
struct Answer;

// After its deadline, how long the scrape whose deadline a gather's
// commands have waits for the gather to answer with the collectors' own
// reason, before it gives up with the generic 503.
constexpr std::chrono::seconds kGatherGrace{2};

// How long before a scrape's deadline the gather's work ends, so that its
// answer (what came, or the reason) is made and reaches the scraper before
// it gives up: a tenth of the deadline, at most this.
constexpr std::chrono::milliseconds kAnswerMargin{500};

// The margin for a scrape that waits this many seconds.
std::chrono::steady_clock::duration AnswerMargin(double seconds);

// A scrape waiting for a gather. The gather thread and the watch thread
// settle it, once, under the waves' lock, and then resume its connection,
// whose thread reads the answer.
struct Waiter {
    MHD_Connection *connection = nullptr;
    int fd = -1;  // the connection's socket, watched for a hang-up
    Deadline deadline;
    double seconds = 0;  // the deadline as the scraper asked for it
    bool gzip = false;
    // Whether the running gather's commands have this deadline: then the
    // collectors answer at it, with their reason.
    bool governs = false;
    bool settled = false;
    bool hungUp = false;  // settled because its client left: nothing to send
    std::shared_ptr<const Answer> answer;
};

class ScrapeWaves {
public:
    struct Hooks {
        // One gather under deadline, in the forms asked for; never throws.
        std::function<std::shared_ptr<const Answer>(const std::shared_ptr<const GatherDeadline> &deadline,
                                                    bool plain, bool gzip)>
            gather;
        // An error answer with code and text, never null; never throws.
        std::function<std::shared_ptr<const Answer>(int code, const std::string &text)> error;
        // Gives a settled scrape's connection back to the HTTP library.
        std::function<void(MHD_Connection *)> resume;
        // Called on the watch thread at every look, outside the waves' lock.
        std::function<void(Deadline now)> tick;
    };

    explicit ScrapeWaves(Hooks hooks);
    ~ScrapeWaves();
    ScrapeWaves(const ScrapeWaves &) = delete;
    ScrapeWaves &operator=(const ScrapeWaves &) = delete;

    // Starts the gather and watch threads; false with an error text when it
    // cannot.
    bool Start(std::string &error);
    // Ends both threads, then answers every scrape still waiting with 503.
    void Stop();

    // Where a request waits: its connection, already suspended, joins the
    // scrapes the next gather serves. Throws when it cannot be taken (no
    // memory); the scrape is then settled with no answer.
    void Enqueue(const std::shared_ptr<Waiter> &waiter);

private:
    // Where a gather starts and ends.
    void gatherLoop();
    // Where scrapes leave before their gather ends: deadlines and hang-ups.
    void watchLoop();
    // Answers the waiters not yet settled and resumes their connections.
    void settle(std::vector<std::shared_ptr<Waiter>> &waiters, const std::shared_ptr<const Answer> &answer);
    // The running gather's deadline: the latest of the scrapes still
    // waiting for it less its margin, now when none is left. Under mu_.
    void retarget();

    Hooks hooks_;
    std::mutex mu_;
    std::condition_variable gatherWake_, watchWake_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Waiter>> waiting_;    // for the next gather
    std::vector<std::shared_ptr<Waiter>> gathering_;  // sharing the running one
    std::shared_ptr<GatherDeadline> deadline_;        // the running one's
    std::thread gatherThread_, watchThread_;
};

}  // namespace qel

#endif
