// Scrapes in waves around one gather at a time: who waits, until when, and
// when a gather's commands may stop because nobody waits any more.
#include "scrape_waves.h"

#include "logging.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks: fine enough for bounds of seconds.
constexpr auto kWatchTick = std::chrono::milliseconds(100);

// Marks the waiters whose client has hung up, in one look at all their
// sockets. The HTTP library does not watch a suspended connection, so
// nothing else would notice. A client that only half-closes after its
// request counts as gone too: no scraper does that.
void lookForHangUps(const std::vector<Waiter *> &waiters, std::vector<pollfd> &fds)
{
    fds.clear();
    for (const Waiter *w : waiters)
        fds.push_back(pollfd{w->fd, POLLRDHUP, 0});
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return;
    for (size_t i = 0; i < fds.size(); ++i)
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            waiters[i]->hungUp = true;
}

}  // namespace

std::chrono::steady_clock::duration AnswerMargin(double seconds)
{
    const auto tenth = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / 10));
    return std::min<Clock::duration>(tenth, kAnswerMargin);
}

ScrapeWaves::ScrapeWaves(Hooks hooks) : hooks_(std::move(hooks)) {}

ScrapeWaves::~ScrapeWaves() { Stop(); }

bool ScrapeWaves::Start(std::string &error)
{
    try {
        gatherThread_ = std::thread([this] { gatherLoop(); });
        watchThread_ = std::thread([this] { watchLoop(); });
    } catch (const std::exception &e) {
        Stop();
        error = std::string("cannot start the server's threads: ") + e.what();
        return false;
    }
    return true;
}

void ScrapeWaves::Stop()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    gatherWake_.notify_all();
    watchWake_.notify_all();
    if (watchThread_.joinable())
        watchThread_.join();
    if (gatherThread_.joinable())
        gatherThread_.join();
    const auto answer = hooks_.error(503, "the server is stopping\n");
    settle(waiting_, answer);
    settle(gathering_, answer);
}

void ScrapeWaves::Enqueue(const std::shared_ptr<Waiter> &waiter)
{
    {
        std::lock_guard lock(mu_);
        waiting_.push_back(waiter);
    }
    gatherWake_.notify_one();
}

void ScrapeWaves::settle(std::vector<std::shared_ptr<Waiter>> &waiters, const std::shared_ptr<const Answer> &answer)
{
    std::vector<MHD_Connection *> resume;
    {
        std::lock_guard lock(mu_);
        for (const auto &w : waiters) {
            if (w->settled)
                continue;
            w->settled = true;
            w->answer = answer;
            resume.push_back(w->connection);
        }
        waiters.clear();
    }
    for (MHD_Connection *c : resume)
        hooks_.resume(c);
}

void ScrapeWaves::retarget()
{
    if (deadline_ == nullptr)
        return;
    const Waiter *latest = nullptr;
    for (const auto &w : gathering_)
        if (!w->settled && (latest == nullptr || w->deadline > latest->deadline))
            latest = w.get();
    for (const auto &w : gathering_)
        w->governs = latest != nullptr && !w->settled && w->deadline == latest->deadline;
    // Nobody left to answer: the commands end now, and the scrapes that
    // came meanwhile get the next gather.
    if (latest == nullptr)
        deadline_->abandon();
    else
        deadline_->set(latest->deadline - AnswerMargin(latest->seconds));
}

void ScrapeWaves::gatherLoop()
{
    std::unique_lock lock(mu_);
    for (;;) {
        gatherWake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        // A gather starts. Those waiting now share it; whoever comes while
        // it runs waits for the next, so every answer is asked for after
        // its request. A scrape with an earlier deadline than the latest
        // gives up on its own.
        gathering_.swap(waiting_);
        bool plain = false, gzip = false;
        for (const auto &w : gathering_)
            (w->gzip ? gzip : plain) = true;
        std::shared_ptr<const GatherDeadline> deadline;
        try {
            deadline_ = std::make_shared<GatherDeadline>();
            deadline = deadline_;
        } catch (...) {
            lock.unlock();
            settle(gathering_, hooks_.error(503, "no memory for the gather\n"));
            lock.lock();
            continue;
        }
        retarget();
        lock.unlock();
        const std::shared_ptr<const Answer> answer = hooks_.gather(deadline, plain, gzip);
        // The gather has ended: whoever of it still waits gets its answer.
        settle(gathering_, answer);
        lock.lock();
        deadline_.reset();
    }
}

void ScrapeWaves::watchLoop()
{
    std::vector<Waiter *> open;
    std::vector<pollfd> fds;
    std::unique_lock lock(mu_);
    while (!watchWake_.wait_for(lock, kWatchTick, [&] { return stopping_; })) {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<Waiter>> expired, gone;
        // A waiter not yet settled still owns its suspended connection, so
        // its socket is open while the lock is held: settling needs the lock.
        open.clear();
        for (const auto *list : {&waiting_, &gathering_})
            for (const auto &w : *list)
                if (!w->settled && w->fd >= 0)
                    open.push_back(w.get());
        lookForHangUps(open, fds);
        auto pick = [&](std::vector<std::shared_ptr<Waiter>> &from, bool remove) {
            for (auto it = from.begin(); it != from.end();) {
                Waiter &w = **it;
                const auto giveUp = w.deadline + (w.governs ? Clock::duration(kGatherGrace) : Clock::duration{});
                std::vector<std::shared_ptr<Waiter>> *to = nullptr;
                if (!w.settled && w.hungUp)
                    to = &gone;
                else if (!w.settled && now >= giveUp)
                    to = &expired;
                if (to != nullptr) {
                    to->push_back(*it);
                    if (remove) {
                        it = from.erase(it);
                        continue;
                    }
                }
                ++it;
            }
        };
        pick(waiting_, true);
        pick(gathering_, false);
        lock.unlock();
        settle(gone, nullptr);
        for (const auto &w : expired) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", w->seconds);
            const std::string reason =
                std::string("scrape deadline of ") + seconds + " s passed while waiting for the metrics";
            PlainLog(reason);
            std::vector<std::shared_ptr<Waiter>> one{w};
            settle(one, hooks_.error(503, reason + "\n"));
        }
        if (hooks_.tick)
            hooks_.tick(now);
        lock.lock();
        retarget();
    }
}

}  // namespace qel
