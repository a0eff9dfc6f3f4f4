// The job collector: queue, user, user-group, category and per-job gauges
// from the output of the batch listing commands vjobs and vqueues.
#ifndef QEL_EXPORTER_JOB_COLLECTOR_H
#define QEL_EXPORTER_JOB_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "labels.h"
#include "registry.h"

namespace qel {

struct QueueMetrics {
    double run = 0, pend = 0, pgpus = 0, susp = 0, gpus = 0, totalcpus = 0, totalgpus = 0;
    std::string status;
    // The line of the vqueues output that last described the queue (its
    // first line is 1); 0 when none did.
    size_t listed = 0;
};

// UserMetrics, UGMetrics and AppMetrics share one shape.
struct UserMetrics {
    double run = 0, pend = 0, pgpus = 0, gpus = 0;
    UserMetrics &operator+=(const UserMetrics &o)
    {
        run += o.run;
        pend += o.pend;
        pgpus += o.pgpus;
        gpus += o.gpus;
        return *this;
    }
};
using UGMetrics = UserMetrics;
using AppMetrics = UserMetrics;

struct JobMetrics {
    double cpusec = 0, cpuut = 0, memgb = 0, swapgb = 0, nthreads = 0, iokbps = 0, gmemmb = 0;
};

// The running jobs' records of a scrape, one per job id, in the order the
// ids were first seen. Ids are packed end to end in one buffer and records
// kept in blocks of fixed size, so hundreds of thousands of them cost no
// allocation per job and are never moved as the list grows. An id seen again
// replaces its record in place, so the list grows with distinct jobs, not
// with lines: once the ids stop coming in order, an open addressing table of
// positions finds a job's record by its id.
class JobList {
public:
    struct Record {
        size_t idEnd;  // where the id ends in the packed ids; it starts where the previous one ends
        JobMetrics metrics;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Records the list has room for without allocating.
    size_t capacity() const { return blocks_.size() * kBlock; }
    std::string_view id(size_t i) const
    {
        const size_t start = i == 0 ? 0 : record(i - 1).idEnd;
        return std::string_view(ids_).substr(start, record(i).idEnd - start);
    }
    const JobMetrics &metrics(size_t i) const { return record(i).metrics; }

    // The record of id, a fresh one (all figures 0) appended when the list
    // holds none; the reference stays valid until the list is released.
    JobMetrics &add(std::string_view id);
    // Drops every record and gives their memory back.
    void release();

    // Iteration yields (id, metrics) pairs in the order ids were first seen.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::pair<std::string_view, const JobMetrics &>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;
        const_iterator(const JobList &list, size_t i) : list_(&list), i_(i) {}
        value_type operator*() const { return {list_->id(i_), list_->metrics(i_)}; }
        const_iterator &operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return i_ == o.i_; }

    private:
        const JobList *list_;
        size_t i_;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, size_}; }

private:
    static constexpr size_t kBlock = 4096;
    const Record &record(size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    Record &record(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    // Appends a fresh record for id, known not to be held yet.
    JobMetrics &append(std::string_view id);
    // Makes the table of positions room for twice the records it holds (at
    // least) and places every record again.
    void grow();

    std::vector<std::vector<Record>> blocks_;
    std::string ids_;
    // Each slot: the upper half of the id's hash above 1 + the record's
    // position; 0 for an empty slot. At most half the slots are used. Empty
    // while the ids have come in order (add).
    std::vector<uint64_t> slots_;
    size_t size_ = 0;
    size_t lastLen_ = 0;  // of the last id in ids_
};

// Reads the max_run_jobs setting; replaceable for tests.
using SettingReader = std::function<long long()>;

// One scrape's aggregation: the pure result of parsing both outputs.
struct JobScrape {
    Dict<QueueMetrics> queues;
    Dict<UserMetrics> users;
    Dict<UGMetrics> ugroups;
    Dict<AppMetrics> apps;
    // Running jobs, one record per id holding its latest line's figures.
    // Empty once maxRunJobs is known to send no per-job gauges.
    JobList jobs;
    double npend = 0, nrun = 0, nsusp = 0, pgpus = 0;
    // The max_run_jobs setting, when the parse read it (at the first running job).
    std::optional<long long> maxRunJobs;
};

// Whether the per-job gauges are sent with max_run_jobs n and nrun running jobs.
bool PerJobGaugesSent(long long n, double nrun);

// The running jobs, each with the record of its last line, in id order.
std::vector<std::pair<std::string_view, const JobMetrics *>> LatestJobs(const JobScrape &scrape);

// A number from text; anything that is not a decimal floating-point number
// (the whole text) gives 0.
double str2float(std::string_view text);

// The GPUs of a job line's ress field: the number of its first item named
// "gpu", else 0.
double GpusFromRess(std::string_view ress);

// The longest line of a command's output that is read as a line. A longer
// one is no job or queue line: it is skipped to its newline and never held
// whole, so a scrape's memory does not grow with what a command prints.
constexpr size_t kMaxLineBytes = 1 << 20;

// Cuts output that arrives in pieces into runs of whole lines. A line cut by
// the end of a piece is copied until its end arrives, unless it grows past
// the line bound: then it is dropped and the rest of it skipped.
class LineAssembler {
public:
    explicit LineAssembler(size_t maxLine) : maxLine_(maxLine) {}

    // Calls lines(block) for what piece completes: block holds whole lines,
    // each ending in a newline (lines inside it are not checked against the
    // bound: the caller skips those longer than maxLine()).
    template <typename F>
    void Feed(std::string_view piece, F &&lines);
    // Ends the output: a last line without a newline goes to lines.
    template <typename F>
    void Finish(F &&lines);
    size_t maxLine() const { return maxLine_; }

private:
    // Keeps the unended line tail, or starts skipping when it is too long.
    void keep(std::string_view tail);

    size_t maxLine_;
    std::string partial_;   // a line cut by the end of the last piece
    bool skipping_ = false;  // inside a line past the bound
};

template <typename F>
void LineAssembler::Feed(std::string_view piece, F &&lines)
{
    if (skipping_) {
        const size_t nl = piece.find('\n');
        if (nl == std::string_view::npos)
            return;
        skipping_ = false;
        piece.remove_prefix(nl + 1);
    }
    if (!partial_.empty()) {
        const size_t nl = piece.find('\n');
        if (nl == std::string_view::npos) {
            keep(piece);
            return;
        }
        if (partial_.size() + nl <= maxLine_) {
            partial_.append(piece.substr(0, nl + 1));
            lines(std::string_view(partial_));
        }
        partial_.clear();
        piece.remove_prefix(nl + 1);
    }
    const size_t last = piece.rfind('\n');
    if (last == std::string_view::npos) {
        keep(piece);
        return;
    }
    lines(piece.substr(0, last + 1));
    keep(piece.substr(last + 1));
}

template <typename F>
void LineAssembler::Finish(F &&lines)
{
    if (!skipping_ && !partial_.empty())
        lines(std::string_view(partial_));
    skipping_ = false;
    partial_.clear();
    partial_.shrink_to_fit();
}

// Adds the job lines of a vjobs output to a scrape as the output arrives,
// in pieces split anywhere: the result is the same as parsing the whole text
// at once. Complete lines are parsed in place; only a line cut by the end of
// a piece is copied. Lines longer than maxLine bytes are skipped.
//
// With a setting, it is read at the first running job (never when there is
// none) into scrape.maxRunJobs, and running jobs' records are kept only
// while their per-job gauges can still be sent: once they cannot, those
// kept are dropped. Without one, every running job's record is kept.
class JobParser {
public:
    explicit JobParser(JobScrape &scrape, SettingReader setting = nullptr, size_t maxLine = kMaxLineBytes);
    ~JobParser();
    JobParser(const JobParser &) = delete;
    JobParser &operator=(const JobParser &) = delete;

    // The next piece of the output; the view need not outlive the call.
    void Feed(std::string_view piece);
    // Ends the output: a last line without a newline is parsed.
    void Finish();

    // The look-ups into the scrape's dictionaries while it parses.
    struct Indexes;

private:
    JobScrape &scrape_;
    SettingReader setting_;
    LineAssembler lines_;
    std::unique_ptr<Indexes> index_;
};

// Adds the job lines of a whole vjobs output to the scrape, keeping every
// running job's record.
void ParseJobs(std::string_view vjobsOutput, JobScrape &scrape);

// Applies a vqueues output as it arrives, in pieces split anywhere:
// statuses and totals, and queues vjobs did not show. Lines longer than
// maxLine bytes are skipped.
class QueueParser {
public:
    explicit QueueParser(JobScrape &scrape, size_t maxLine = kMaxLineBytes);
    void Feed(std::string_view piece);
    void Finish();

private:
    void addLines(std::string_view text);

    JobScrape &scrape_;
    LineAssembler lines_;
    size_t lineNo_ = 0;
};

// Applies a whole vqueues output.
void ParseQueues(std::string_view vqueuesOutput, JobScrape &scrape);

class JobCollector : public Collector {
public:
    // Runs a command, handing its output on as it is read; replaceable for tests.
    using Runner = StreamRunner;
    using Setting = SettingReader;

    JobCollector();
    // Commands run through runner, which keeps no deadline.
    JobCollector(Runner runner, Setting setting);
    // Commands run through runner under the scrape's deadline; output lines
    // longer than maxLine bytes are skipped.
    JobCollector(DeadlineRunner runner, Setting setting, size_t maxLine);

    void Describe(std::vector<DescPtr> &out) const override;
    // One scrape: vjobs, then, once it has ended, vqueues, both through the
    // runner under the scrape's deadline, so that the scheduler's master
    // answers one listing at a time. vjobs past the deadline fails the
    // scrape with its reason and vjobs that could not start ends the
    // process; either way vqueues is not run. vqueues past the deadline, or
    // failing, does the same with its own reason. What the runner throws is
    // thrown here.
    void Collect(SampleSink &sink) override;

    // Sends the samples of a finished scrape. When the scrape found running
    // jobs, the per-job gauges follow the setting the parse read, else
    // setting is asked now. Entries whose keys come out as the same label
    // values once the bytes that are not UTF-8 are mended are sent as one
    // sample: queues, users, groups and categories with their figures summed
    // (a queue's totals those of the vqueues line that came last), a job
    // with the record of the id first listed later.
    void Emit(const JobScrape &scrape, const Setting &setting, SampleSink &sink) const;

private:
    DeadlineRunner runner_;
    Setting setting_;
    size_t maxLine_ = kMaxLineBytes;
    std::vector<DescPtr> descs_;
};

std::shared_ptr<JobCollector> NewJobCollector();

// The argument lists the collector passes to the two commands.
const std::vector<std::string> &VjobsArgs();
const std::vector<std::string> &VqueuesArgs();

}  // namespace qel

#endif
