// The deadline of one gather: when its commands and its waits on the
// library must end, a margin before the deadline of the scrape it serves so
// that the answer is made and sent in time. The server moves it while the
// gather runs, as the scrapes it serves give up or hang up (to now once none
// is left); whoever waits reads it afresh, in slices of kDeadlineRecheckMs.
#ifndef QEL_EXPORTER_GATHER_DEADLINE_H
#define QEL_EXPORTER_GATHER_DEADLINE_H

#include <atomic>
#include <chrono>

namespace qel {

// When a command or a wait must have ended.
using Deadline = std::chrono::steady_clock::time_point;

// How often a wait looks at a deadline that can move, in milliseconds: a
// deadline brought forward to now ends the waits within this time.
constexpr int kDeadlineRecheckMs = 100;

// A deadline that one thread may bring forward while others wait for it.
// Reading and setting are safe from any thread. Implicitly made from a
// fixed Deadline, and read as one, so a caller that keeps a fixed deadline
// need not know it can move.
class GatherDeadline {
public:
    GatherDeadline(Deadline at = Deadline::max()) : at_(at) {}
    GatherDeadline(const GatherDeadline &) = delete;
    GatherDeadline &operator=(const GatherDeadline &) = delete;
    Deadline get() const { return at_.load(); }
    operator Deadline() const { return get(); }
    void set(Deadline at) { at_.store(at); }
    // Ends the gather's work now because no scrape waits for it any more:
    // whoever stops at it can tell that from a deadline reached.
    void abandon()
    {
        abandoned_.store(true);
        set(std::chrono::steady_clock::now());
    }
    bool abandoned() const { return abandoned_.load(); }
    bool passed() const { return std::chrono::steady_clock::now() >= get(); }
    // The end of the next slice of a wait: the deadline, or the next look
    // at it when that comes first.
    Deadline nextLook() const
    {
        const Deadline look = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineRecheckMs);
        const Deadline at = get();
        return at < look ? at : look;
    }

private:
    std::atomic<Deadline> at_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace qel

#endif
