// Loggers of the exporter process.
#include "logging.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace qel {

namespace {

// Hands text to standard error whole: what a short write leaves follows at
// once. Gives up after kLogStallMs on a non-blocking descriptor that stays
// full, or on an error.
void writeAll(const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogStallMs);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            return;
        pollfd fd{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            return;
    }
}

// The lines waiting for standard error, and the one thread that writes
// them: it alone may wait for standard error, as long as that takes. Each
// queued entry gets a number, so a caller can wait for its own to be
// written.
class Writer {
public:
    // Never destroyed: a thread may log while the process ends.
    static Writer &get()
    {
        static Writer *const one = new Writer;
        return *one;
    }

    // The queued entry's number, 0 when the line was dropped.
    unsigned long long queue(std::string_view text, bool pastBound)
    {
        std::lock_guard lock(mu_);
        if (!started_) {
            try {
                std::thread(&Writer::drain, this).detach();
                started_ = true;
            } catch (...) {
                // No writer: every line is dropped, and counted for a later
                // start.
            }
        }
        if (!started_ || (!pastBound && !lines_.empty() && bytes_ + text.size() > kLogQueueBytes)) {
            ++dropped_;
            return 0;
        }
        if (dropped_ != 0) {
            push(LogTimestamp() + " " + std::to_string(dropped_) +
                 " log lines dropped: standard error did not take them\n");
            dropped_ = 0;
        }
        push(std::string(text));
        return queued_;
    }

    bool awaitWritten(unsigned long long entry, int waitMs)
    {
        std::unique_lock lock(mu_);
        return written_cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return written_ >= entry; });
    }

    unsigned long long lastQueued()
    {
        std::lock_guard lock(mu_);
        return queued_;
    }

private:
    Writer() = default;

    void push(std::string text)
    {
        bytes_ += text.size();
        lines_.push_back(std::move(text));
        ++queued_;
        ready_.notify_one();
    }

    [[noreturn]] void drain()
    {
        std::unique_lock lock(mu_);
        for (;;) {
            ready_.wait(lock, [&] { return !lines_.empty(); });
            const std::string text = std::move(lines_.front());
            lines_.pop_front();
            bytes_ -= text.size();
            lock.unlock();
            writeAll(text);
            lock.lock();
            ++written_;
            written_cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_, written_cv_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
    unsigned long long dropped_ = 0, queued_ = 0, written_ = 0;
    bool started_ = false;
};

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

void LogText(std::string_view text) { Writer::get().queue(text, false); }

void LogInfo(const std::string &msg) { LogText(LogTimestamp() + " INFO " + msg + "\n"); }

void PlainLog(const std::string &msg) { LogText(LogTimestamp() + " " + msg + "\n"); }

bool FlushLog(int waitMs)
{
    Writer &w = Writer::get();
    return w.awaitWritten(w.lastQueued(), waitMs);
}

bool LogLastText(std::string_view text, int waitMs)
{
    Writer &w = Writer::get();
    const unsigned long long entry = w.queue(text, true);
    return entry != 0 && w.awaitWritten(entry, waitMs);
}

}  // namespace qel
