// Loggers of the exporter process.
#include "logging.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "core/filewrite.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// Why a line was not written.
enum Loss { kQueueFull, kNotTaken, kWriteFailed, kProcessEnded, kLossCauses };

// Lines not written since the last count of them was, by cause, with the
// error of the last write that failed.
struct Losses {
    std::array<unsigned long long, kLossCauses> lines{};
    int error = 0;

    unsigned long long total() const
    {
        unsigned long long n = 0;
        for (const unsigned long long l : lines)
            n += l;
        return n;
    }
};

// The line that counts lost lines, naming each cause that lost some.
std::string lossLine(const Losses &lost)
{
    std::string line = LogTimestamp() + " " + std::to_string(lost.total()) + " log lines lost:";
    const char *sep = " ";
    const auto cause = [&](Loss loss, const std::string &words) {
        if (lost.lines[loss] == 0)
            return;
        line += sep + std::to_string(lost.lines[loss]) + " " + words;
        sep = ", ";
    };
    cause(kQueueFull, "dropped as the queue was full");
    cause(kNotTaken, "given up after waiting " + std::to_string(kLogStallMs / 1000) + " s for standard error");
    const char *error = strerrordesc_np(lost.error);
    cause(kWriteFailed, std::string("refused by standard error (") +
                            (error != nullptr ? error : "error " + std::to_string(lost.error)) + ")");
    cause(kProcessEnded, "still queued when the process ended");
    return line + "\n";
}

// How a write of a line to standard error ended.
enum class Put { Written, Failed, NotTaken, Stopped };

// Waits until standard error may take more, at most kLogRetryMs and never
// past deadline; with atLeastPoll, also once the deadline has passed, with
// no wait. False once there is no time left, or (atLeastPoll) standard
// error has no room.
bool awaitRoom(Clock::time_point deadline, bool atLeastPoll)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !atLeastPoll)
        return false;
    pollfd fd{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 0, kLogRetryMs)));
    if (atLeastPoll)
        return ready > 0 && (fd.revents & POLLOUT) != 0;
    return ready >= 0 || errno == EINTR;
}

// Writes out to standard error, resuming after a short write or a signal,
// and on a full descriptor trying again until deadline() (asked anew at
// each wait) has passed. mayWrite() is asked before every write call;
// false stops the write there. took(n) is told after every write call how
// many bytes of out are written so far. With pollFirst (a descriptor that
// blocks, and a caller that must not), every write waits for room first
// and takes at most what a pipe takes in one step. error is set when a
// write fails.
template <typename MayWrite, typename Took, typename Deadline>
Put writeOut(std::string_view out, bool pollFirst, MayWrite mayWrite, Took took, Deadline deadline, int &error)
{
    size_t taken = 0;
    for (;;) {
        if (pollFirst && !awaitRoom(deadline(), true))
            return Put::NotTaken;
        if (!mayWrite())
            return Put::Stopped;
        const size_t left = out.size() - taken;
        const ssize_t n = ::write(STDERR_FILENO, out.data() + taken, pollFirst ? std::min<size_t>(left, PIPE_BUF) : left);
        const int err = errno;
        if (n > 0)
            taken += static_cast<size_t>(n);
        took(taken);
        if (taken == out.size())
            return Put::Written;
        if (n > 0 || (n < 0 && err == EINTR))
            continue;
        if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK)) {
            error = n == 0 ? ENOSPC : err;
            return Put::Failed;
        }
        if (!pollFirst && !awaitRoom(deadline(), false))
            return Put::NotTaken;
    }
}

// Whether a write to standard error returns soon whatever its reader does:
// a non-blocking descriptor, or a file.
bool writesReturn()
{
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    struct stat st {};
    return (flags >= 0 && (flags & O_NONBLOCK) != 0) || (::fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode));
}

// A queued line, with the thread that queued it; last marks the last words
// of a process that ends.
struct Entry {
    std::string text;
    unsigned long long number;
    std::thread::id from;
    bool last;
};

// The lines waiting for standard error, and the one thread that writes
// them: it alone may wait for standard error, as long as that takes, until
// the process ends; the thread that ends it then has standard error.
class Writer {
public:
    // Never destroyed: a thread may log while the process ends.
    static Writer &get()
    {
        static Writer *const one = new Writer;
        return *one;
    }

    void queue(std::string_view text)
    {
        std::lock_guard lock(mu_);
        start();
        if (closed_)
            return;
        if (!started_ || (!lines_.empty() && bytes_ + text.size() > kLogQueueBytes)) {
            ++lost_.lines[kQueueFull];
            return;
        }
        push(lines_.end(), text, false);
    }

    bool flush(int waitMs)
    {
        std::unique_lock lock(mu_);
        const unsigned long long upTo = queued_;
        return handled_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
            return closed_ ||
                   std::none_of(lines_.begin(), lines_.end(), [&](const Entry &e) { return e.number <= upTo; });
        }) && !closed_;
    }

    bool end(std::string_view text, int waitMs);

private:
    Writer() = default;

    // Starts the writer thread, once; without it every line is lost, and
    // counted for a later start.
    void start()
    {
        if (started_)
            return;
        try {
            std::thread(&Writer::drain, this).detach();
            started_ = true;
        } catch (...) {
        }
    }

    void push(std::deque<Entry>::iterator at, std::string_view text, bool last)
    {
        bytes_ += text.size();
        lines_.insert(at, Entry{std::string(text), ++queued_, std::this_thread::get_id(), last});
        ready_.notify_one();
    }

    bool pastEnd() const { return ending_ && Clock::now() >= endAt_; }

    // The line numbered number is done with.
    void settle(unsigned long long number)
    {
        const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Entry &e) { return e.number == number; });
        bytes_ -= it->text.size();
        lines_.erase(it);
    }

    void drain();

    std::mutex mu_;
    std::condition_variable ready_, handled_;
    // The line being written, if any, is the first; the last words go
    // ahead of every line not yet begun.
    std::deque<Entry> lines_;
    size_t bytes_ = 0;
    unsigned long long queued_ = 0;
    Losses lost_;
    // What standard error holds ends inside a line cut short.
    vorn::CutLine cut_;
    // The writer is inside a write call; some of the first line is written.
    bool inWrite_ = false, frontStarted_ = false;
    bool started_ = false;
    // A thread is ending the process, at most until endAt_; closed_ once it
    // has standard error to itself.
    bool ending_ = false, closed_ = false;
    Clock::time_point endAt_;
};

void Writer::drain()
{
    std::unique_lock lock(mu_);
    for (;;) {
        // Past the end the ending thread counts what is left.
        ready_.wait(lock, [&] { return closed_ || (!lines_.empty() && !pastEnd()); });
        if (closed_)
            return;
        const unsigned long long number = lines_.front().number;
        // The lines lost so far are counted ahead of the next line written.
        const Losses reported = lost_;
        std::string text = reported.total() != 0 ? lossLine(reported) : std::string();
        const size_t counted = text.size();
        text += lines_.front().text;
        std::string storage;
        const std::string_view out = cut_.ahead(text, storage);
        // Where in out the count ends: a count written is a count told.
        const size_t countEnds = counted == 0 ? 0 : out.size() - text.size() + counted;
        frontStarted_ = false;
        const auto giveUp = Clock::now() + std::chrono::milliseconds(kLogStallMs);
        size_t taken = 0;
        int error = 0;
        lock.unlock();
        const Put put = writeOut(
            out, false,
            [&] {
                std::lock_guard l(mu_);
                // Last words queued meanwhile go ahead of a line not begun.
                if (closed_ || pastEnd() || (taken == 0 && lines_.front().number != number))
                    return false;
                inWrite_ = true;
                return true;
            },
            [&](size_t n) {
                // Settled in the same step as the write, so that an ending
                // thread that takes standard error next counts exactly what
                // is not written.
                std::lock_guard l(mu_);
                inWrite_ = false;
                cut_.wrote(out, n);
                frontStarted_ = n > 0;
                if (taken < countEnds && n >= countEnds) {
                    for (int c = 0; c < kLossCauses; ++c)
                        lost_.lines[c] -= reported.lines[c];
                }
                taken = n;
                if (n == out.size()) {
                    settle(number);
                    frontStarted_ = false;
                }
                handled_.notify_all();
            },
            [&] {
                std::lock_guard l(mu_);
                return ending_ ? std::min(giveUp, endAt_) : giveUp;
            },
            error);
        lock.lock();
        if (closed_)
            return;
        if (put == Put::Failed) {
            ++lost_.lines[kWriteFailed];
            lost_.error = error;
        } else if (put == Put::NotTaken && !pastEnd()) {
            ++lost_.lines[kNotTaken];
        } else {
            // Written and settled; or not begun, behind last words; or past
            // the end, where the ending thread counts what is left.
            continue;
        }
        settle(number);
        frontStarted_ = false;
        handled_.notify_all();
    }
}

bool Writer::end(std::string_view text, int waitMs)
{
    std::unique_lock lock(mu_);
    start();
    // Another thread ends the process now.
    if (closed_)
        return false;
    const auto bound = Clock::now() + std::chrono::milliseconds(waitMs);
    if (!ending_ || bound < endAt_)
        endAt_ = bound;
    ending_ = true;
    if (started_) {
        // Behind a line begun and the last words queued before, the lines
        // that say why: this thread's own lines not yet begun, in their
        // order (what it logged on its way here), then its last words.
        // Other threads' lines follow.
        auto at = lines_.begin();
        if (at != lines_.end() && (inWrite_ || frontStarted_))
            ++at;
        while (at != lines_.end() && at->last)
            ++at;
        const auto mine = [me = std::this_thread::get_id()](const Entry &e) { return e.from == me; };
        const auto why = std::stable_partition(at, lines_.end(), mine);
        for (; at != why; ++at)
            at->last = true;
        push(at, text, true);
        handled_.wait_until(lock, endAt_, [&] { return lines_.empty(); });
        // A write that a blocking descriptor holds may outlast the process.
        if (inWrite_ && !writesReturn())
            return false;
        handled_.wait(lock, [&] { return !inWrite_; });
    }
    closed_ = true;
    ready_.notify_all();
    lost_.lines[kProcessEnded] += lines_.size();
    std::string last = started_ ? std::string() : std::string(text);
    const bool all = lost_.total() == 0;
    if (!all)
        last += lossLine(lost_);
    std::string storage;
    const std::string_view out = cut_.ahead(last, storage);
    const auto endAt = endAt_;
    lock.unlock();
    if (out.empty())
        return true;
    const bool pollFirst = !writesReturn();
    int error = 0;
    const Put put = writeOut(
        out, pollFirst, [] { return true; }, [](size_t) {}, [&] { return endAt; }, error);
    return all && put == Put::Written;
}

}  // namespace

std::string LogTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void LogText(std::string_view text) { Writer::get().queue(text); }

void LogInfo(const std::string &msg) { LogText(LogTimestamp() + " INFO " + msg + "\n"); }

void PlainLog(const std::string &msg) { LogText(LogTimestamp() + " " + msg + "\n"); }

bool FlushLog(int waitMs) { return Writer::get().flush(waitMs); }

bool LogLastText(std::string_view text, int waitMs) { return Writer::get().end(text, waitMs); }

}  // namespace qel
